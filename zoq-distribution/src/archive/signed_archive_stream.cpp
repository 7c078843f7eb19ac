/*
 * Brings the bytes of one signed archive into a file, from the start or from an offset.
 * stream_signed_archive() reads the whole target through the TUF client and hashes it while
 * writing. resume_signed_archive() builds the URL itself and appends the missing range from an
 * HTTPS server or a local mirror. Both require a signed target first, look at the stop between
 * chunks, and sync the file before they succeed. A resume checks only the length, so its caller
 * has to hash the joined file.
 */
#include "zoq/distribution/archive/signed_archive_stream.hpp"

#include <limits>
#include <string_view>

#include <fmt/format.h>

#include "tuf/crypto.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/repository/archive_range.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
#include "zoq/distribution/repository/signed_targets.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"

namespace zoq::distribution {

namespace {

// The bytes the TUF client keeps literal in its target URLs, so a resume asks
// for the same URL as a full read and the repository's scope check sees the
// same path.
std::string encode_segment(std::string_view segment) {
  std::string out;
  for (const unsigned char c : segment) {
    const bool literal = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                         c == '.' || c == '_' || c == '~' || c == '+';
    if (literal) {
      out.push_back(static_cast<char>(c));
    } else {
      // Escaping works on single bytes: a space becomes %20, and a two-byte UTF-8 character
      // becomes two escapes. A slash would become %2F, so callers split the path first.
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<void, DownloadError> checkpoint(const DownloadStop& stop) {
  if (stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
  return {};
}

// Network waits watch the stop too: a stalled server would otherwise hold a
// cancelled transfer until the idle timeout. A request the stop ended fails,
// and the checkpoint after it turns that failure into Cancelled.
repository::RequestStopScope network_stop(const DownloadStop& stop) {
  // The predicate refers to the caller's stop, which has to outlive the returned scope.
  return repository::RequestStopScope([&stop] { return stop.requested(); });
}

// Integrity marks content that contradicts the signed target. transfer_signed_archive() then
// deletes the partial file, whereas after a Trust error it can resume from it.
DistributionError beyond_size(const Target& target) { return DistributionError::integrity(target.path); }

bool exceeds(std::uint64_t received, std::size_t chunk, std::uint64_t size) {
  // The first test keeps the sum from wrapping: with received 10 below the 64-bit maximum and a
  // chunk of 20, the addition would give 9 and seem to fit.
  return received > std::numeric_limits<std::uint64_t>::max() - chunk || received + chunk > size;
}

// True means the file has reached its full length. False means there was no range body to append;
// nothing has been written then, and the caller starts over with a full transfer.
std::expected<bool, DownloadError> resume_over_https(const repository::HttpsTransport& https, const std::string& url,
                                                     const Target& target, std::uint64_t offset, StreamFile& file,
                                                     const ArchiveProgressCallback& progress,
                                                     const DownloadStop& stop) {
  ZOQ_TRY(checkpoint(stop));
  const repository::RequestStopScope scope = network_stop(stop);
  auto range = repository::fetch_archive_range(https, url, offset, target.size);
  if (!range) {
    ZOQ_TRY(checkpoint(stop));
    return std::unexpected(std::move(range).error());
  }
  // Taken out by hand: clang cannot copy-initialise this expected from itself.
  std::optional<repository::ArchiveRangeBody> body = std::move(*range);
  if (!body) return false;
  std::uint64_t received = offset;
  for (;;) {
    ZOQ_TRY(checkpoint(stop));
    auto chunk = (*body)->next();
    if (!chunk) ZOQ_TRY(checkpoint(stop));
    if (!chunk) return std::unexpected(DistributionError::trust(chunk.error().display()));
    if (!*chunk) break;
    // Checked before the write, so bytes past the signed size do not reach the file.
    if (exceeds(received, (*chunk)->size(), target.size)) return std::unexpected(beyond_size(target));
    ZOQ_TRY(file.write_all(**chunk));
    reach_test_point(kArchiveChunkWrittenPoint, target.path);
    received += (*chunk)->size();
    if (progress) progress(received, target.size);
  }
  // A short body is a Trust error, so what was written stays as the starting point for a retry.
  if (received != target.size) return std::unexpected(DistributionError::trust("incomplete archive range response"));
  ZOQ_TRY(file.sync());
  return true;
}

std::expected<bool, DownloadError> resume_from_mirror(const std::string& url, const Target& target,
                                                      std::uint64_t offset, StreamFile& file,
                                                      const ArchiveProgressCallback& progress,
                                                      const DownloadStop& stop) {
  const auto local = tuf::file_url_path(url);
  if (!local) return std::unexpected(DistributionError::invalid("invalid local archive path"));
  ZOQ_TRY(checkpoint(stop));
  StreamFile source = ZOQ_TRY(StreamFile::open(*local, StreamOpen::ReadFollowing));
  const std::uint64_t size = ZOQ_TRY(source.size());
  // An offset makes sense only in a file of the signed length, so a mirror copy of another size is
  // refused before anything is appended.
  if (size != target.size) return std::unexpected(beyond_size(target));
  std::string buffer(kArchiveChunkSize, '\0');
  std::uint64_t position = offset;
  while (position < target.size) {
    ZOQ_TRY(checkpoint(stop));
    // With 10 bytes left, want is 10 even though the buffer is larger, so the copy ends exactly at
    // the signed size. A read may return less; position then advances by what came.
    const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(target.size - position, buffer.size()));
    const std::size_t got = ZOQ_TRY(source.read_at(std::span(buffer.data(), want), position));
    // Nothing read before the signed size means the source became shorter after it was measured;
    // without this exit the loop would not advance.
    if (got == 0) return std::unexpected(DistributionError::trust("incomplete local archive range"));
    ZOQ_TRY(file.write_all(std::string_view(buffer.data(), got)));
    reach_test_point(kArchiveChunkWrittenPoint, target.path);
    position += got;
    if (progress) progress(position, target.size);
  }
  ZOQ_TRY(file.sync());
  return true;
}

}  // namespace

// For the path "a/b c.zip" and a hash H, a consistent snapshot appends "a/H.b%20c.zip" to the
// base: the hash goes before the file name, not before the directory. Without a consistent
// snapshot the result ends in "a/b%20c.zip".
std::expected<std::string, DistributionError> archive_target_url(const std::string& targets_base, const Target& target,
                                                                 bool consistent_snapshot) {
  // Segments are appended directly, so the base has to bring its own trailing slash.
  const bool takes_segments = targets_base.ends_with('/') &&
                              (targets_base.starts_with("https://") || targets_base.starts_with("file://"));
  if (!takes_segments) return std::unexpected(DistributionError::invalid("invalid archive target URL"));
  std::string url = targets_base;
  const std::string_view path = target.path;
  const auto slash = path.rfind('/');
  std::string_view directory = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  while (!directory.empty()) {
    const auto next = directory.find('/');
    url += encode_segment(directory.substr(0, next)) + "/";
    directory = next == std::string_view::npos ? std::string_view() : directory.substr(next + 1);
  }
  if (consistent_snapshot) url += target.sha256 + ".";
  return url + encode_segment(name);
}

std::expected<bool, DownloadError> resume_signed_archive(const repository::TrustedRepository& repository,
                                                         const Target& target, std::uint64_t offset, StreamFile& file,
                                                         const ArchiveProgressCallback& progress,
                                                         const DownloadStop& stop) {
  ZOQ_TRY(repository::require_signed_target(repository, target));
  // For a 100-byte target the offset runs from 1 to 99: 0 would be a full transfer, and 100 leaves
  // nothing to request. The file must already hold exactly that many bytes and append at its end,
  // since the writes below give no position.
  ZOQ_TRY(ensure_metadata(offset > 0 && offset < target.size, "invalid archive resume offset"));
  const std::string url =
      ZOQ_TRY(archive_target_url(repository.targets(), target, repository.loaded().consistent_snapshot()));
  if (progress) progress(offset, target.size);
  if (repository.https()) return resume_over_https(*repository.https(), url, target, offset, file, progress, stop);
  return resume_from_mirror(url, target, offset, file, progress, stop);
}

std::expected<void, DownloadError> stream_signed_archive(const repository::TrustedRepository& repository,
                                                         const Target& target, StreamFile& file,
                                                         const ArchiveProgressCallback& progress,
                                                         const DownloadStop& stop) {
  ZOQ_TRY(repository::require_signed_target(repository, target));
  auto name = tuf::TargetName::from_path(target.path);
  if (!name) return std::unexpected(DistributionError::trust(name.error().message()));
  ZOQ_TRY(checkpoint(stop));
  // The scope lives until the function returns, so it covers the later next() calls as well as the
  // opening request.
  const repository::RequestStopScope scope = network_stop(stop);
  auto read = repository.loaded().read_target(*name);
  if (!read) ZOQ_TRY(checkpoint(stop));
  if (!read) return std::unexpected(DistributionError::trust(read.error().message()));
  // An empty result is a target that was not found, not a failed request. Its Invalid kind keeps
  // transfer_signed_archive() from trying again.
  if (!*read) return std::unexpected(DistributionError::invalid("signed archive not available"));
  auto& stream = **read;
  auto digest = tuf::Digest::create("sha256");
  std::uint64_t received = 0;
  if (progress) progress(0, target.size);
  for (;;) {
    ZOQ_TRY(checkpoint(stop));
    auto chunk = stream->next();
    if (!chunk) ZOQ_TRY(checkpoint(stop));
    if (!chunk) return std::unexpected(DistributionError::trust(chunk.error().display()));
    if (!*chunk) break;
    if (exceeds(received, (*chunk)->size(), target.size)) return std::unexpected(beyond_size(target));
    ZOQ_TRY(file.write_all(**chunk));
    reach_test_point(kArchiveChunkWrittenPoint, target.path);
    digest->update(**chunk);
    received += (*chunk)->size();
    if (progress) progress(received, target.size);
  }
  // The length is compared first, so the digest is finished only for a complete archive.
  if (received != target.size || digest->finish_hex() != target.sha256) return std::unexpected(beyond_size(target));
  // Success waits for the sync because the caller goes on to rename the file to its final name.
  ZOQ_TRY(file.sync());
  return {};
}

}  // namespace zoq::distribution
