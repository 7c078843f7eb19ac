/*
 * Reads at most a given number of bytes from a file into a string, from the descriptor's current
 * position onward. Each entry point ends in read_prefix, which sizes its buffer from the stated
 * file size but goes by what the reads return. read_whole_file reports an overlong file as an
 * error instead of handing back a cut-off string.
 */
#include "zoq/base/bounded_read.hpp"

#include <algorithm>
#include <cstdint>

#include <fmt/format.h>
#include <sys/stat.h>

#include "zoq/base/try.hpp"

namespace zoq {

std::expected<std::string, IoError> read_prefix(const FileDescriptor& file, std::size_t limit, std::size_t size_hint) {
  std::string bytes;
  // The stated size is only a hint: the file may grow or shrink meanwhile.
  bytes.resize(std::min(limit, std::max<std::size_t>(size_hint + 1, 4096)));
  std::size_t used = 0;
  while (used < limit) {
    // Growth stops at limit: with no hint and a limit of 10000 the buffer goes from 4096 to 8192
    // to 10000 bytes.
    if (used == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
    const std::size_t got = ZOQ_TRY(file.read_some(std::span<char>(bytes.data() + used, bytes.size() - used)));
    if (got == 0) break;
    used += got;
  }
  bytes.resize(used);
  return bytes;
}

std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path, std::size_t limit,
                                                     LinkRule links) {
  const FileDescriptor file = ZOQ_TRY(open_regular_file_for_reading(path, links));
  return read_file_prefix(file, limit);
}

std::expected<std::string, IoError> read_file_prefix(const FileDescriptor& file, std::size_t limit) {
  struct stat info {};
  const std::size_t hint =
      ::fstat(file.get(), &info) == 0 && info.st_size > 0 ? static_cast<std::size_t>(info.st_size) : 0;
  return read_prefix(file, limit, hint);
}

std::expected<std::string, IoError> read_whole_file(const std::filesystem::path& path, std::size_t limit,
                                                    LinkRule links) {
  // Asking for one byte more tells a file of exactly limit bytes from a longer one. SIZE_MAX stays
  // as it is, since adding one would wrap to 0.
  const std::size_t asked = limit == SIZE_MAX ? limit : limit + 1;
  std::string bytes = ZOQ_TRY(read_file_prefix(path, asked, links));
  if (bytes.size() > limit) {
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, fmt::format("file is larger than {} bytes", limit)));
  }
  return bytes;
}

}  // namespace zoq
