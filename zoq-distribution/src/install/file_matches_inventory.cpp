/*
 * Checks one file on disk against its inventory entry, by size first and SHA-256 second. Differing
 * content gives an integrity error with the entry's path, while a failed read passes on the I/O
 * error, so a caller can tell a changed file from an unreadable one.
 */
#include "zoq/distribution/install/file_matches_inventory.hpp"

#include <memory>
#include <span>
#include <string>

#include "tuf/crypto.hpp"
#include "zoq/base/stream_file.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution {

namespace {

constexpr std::size_t kHashChunk = 64 * 1024;

}  // namespace

std::expected<void, DistributionError> file_matches_inventory(const std::filesystem::path& path,
                                                              const FileEntry& entry) {
  auto opened = StreamFile::open(path, StreamOpen::Read);
  if (!opened) {
    // The open's own refusal of a FIFO, socket or device (no OS code).
    if (opened.error().kind() == IoErrorKind::InvalidInput && !opened.error().os_code()) {
      return std::unexpected(DistributionError::integrity(entry.path));
    }
    return std::unexpected(DistributionError(opened.error()));
  }
  StreamFile& file = *opened;
  const std::uint64_t size = ZOQ_TRY(file.size());
  // A wrong size settles the matter without hashing anything.
  if (size != entry.size) return std::unexpected(DistributionError::integrity(entry.path));
  auto digest = tuf::Digest::create("sha256");
  // Left uninitialised: thousands of small files would each pay for zeroing.
  const std::unique_ptr<char[]> chunk(new char[kHashChunk]);
  const std::span<char> buffer(chunk.get(), kHashChunk);
  std::uint64_t total = 0;
  for (;;) {
    const std::size_t n = ZOQ_TRY(file.read(buffer));
    if (n == 0) break;
    total += n;
    // The file may grow after its size was taken; this stops at the first chunk past the expected
    // size instead of reading on.
    if (total > entry.size) return std::unexpected(DistributionError::integrity(entry.path));
    digest->update(std::string_view(buffer.data(), n));
  }
  // The total is compared again to catch a file that became shorter during the read.
  if (total != entry.size || digest->finish_hex() != entry.sha256) {
    return std::unexpected(DistributionError::integrity(entry.path));
  }
  return {};
}

}  // namespace zoq::distribution
