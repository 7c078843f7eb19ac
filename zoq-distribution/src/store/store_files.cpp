/*
 * Reads metadata files whole under a size limit given by the caller, and writes new files. Reads
 * by path check the path and refuse links, while reads through a CheckedDirectory open a name
 * relative to it.
 */
#include "zoq/distribution/store/store_files.hpp"

#include "zoq/base/bounded_read.hpp"
#include "zoq/base/new_file.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

namespace {

std::expected<std::string, DistributionError> read_bounded(const CheckedDirectory& directory, std::string_view relative,
                                                           const FileDescriptor& file, std::size_t limit) {
  // Asking for one byte too many tells a full file from an oversized one without reading it all.
  // With a limit of 100, a result of 100 bytes is accepted and 101 is refused.
  std::string bytes = ZOQ_TRY(read_file_prefix(file, limit + 1));
  if (bytes.size() > limit) {
    return std::unexpected(
        DistributionError::invalid("metadata file exceeds limit: " + path_display(directory.path() / relative)));
  }
  return bytes;
}

}  // namespace

std::expected<std::string, DistributionError> read_metadata_file(const std::filesystem::path& path,
                                                                 std::size_t limit) {
  // This set is dropped on return, so nothing carries over between calls; the overload below lets
  // a caller share one.
  CheckedDirectories checked;
  return read_metadata_file(path, limit, checked);
}

std::expected<std::string, DistributionError> read_metadata_file(const std::filesystem::path& path, std::size_t limit,
                                                                 CheckedDirectories& checked) {
  ZOQ_TRY(check_local_path(path, false, checked));
  // The link rule is given again at the open because the path could change after the check.
  std::string bytes = ZOQ_TRY(read_file_prefix(path, limit + 1, LinkRule::Refuse));
  if (bytes.size() > limit) {
    return std::unexpected(DistributionError::invalid("metadata file exceeds limit: " + path_display(path)));
  }
  return bytes;
}

std::expected<std::string, DistributionError> read_metadata_file(const CheckedDirectory& directory,
                                                                 std::string_view relative, std::size_t limit) {
  const FileDescriptor file = ZOQ_TRY(directory.open_file(relative));
  return read_bounded(directory, relative, file, limit);
}

std::expected<std::optional<std::string>, DistributionError> read_metadata_file_if_present(
    const CheckedDirectory& directory, std::string_view relative, std::size_t limit) {
  const auto file = ZOQ_TRY(directory.open_file_if_present(relative));
  // Only absence gives the empty optional. A file that is present but over the limit is still an
  // error.
  if (!file) return std::optional<std::string>{};
  std::optional<std::string> bytes = ZOQ_TRY(read_bounded(directory, relative, *file, limit));
  return bytes;
}

std::expected<void, DistributionError> write_new_file(const std::filesystem::path& path, std::string_view bytes) {
  ZOQ_TRY(create_new_file(path, bytes));
  return {};
}

}  // namespace zoq::distribution
