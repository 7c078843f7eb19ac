// Atomic file replacement: the new content is written to a temporary file in
// the target's directory (".tmp" and six random letters and digits), flushed
// to disk, and only then renamed onto the target, so a reader sees the old
// file or the new one and never a part.
//
// `StagedFile` is the temporary file between writing and publishing, for
// callers that must check something (the target unchanged since they read it)
// after the new bytes are safely on disk and before they become visible. A
// staged file that is never published is deleted when it ends.
//
// Blocking; run on the blocking pool. One StagedFile belongs to one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string_view>

#include <sys/types.h>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// The test point (zoq/base/test_point.hpp) reached right after each rename
// that publishes a file or a tree (the publishes below, piecewise_file.hpp,
// rename_into_place_without_replacing, rename_replacing_synced), before the
// flush of its directory, with the target as subject.
inline constexpr std::string_view kRenamedIntoPlacePoint = "file.renamed-into-place";

class StagedFile {
 public:
  // Writes `bytes` to a new temporary file beside `target` and flushes it.
  // `mode` sets the file's permission bits exactly (a replaced file keeps its
  // old mode); without it the file gets 0666 under the umask.
  static std::expected<StagedFile, IoError> create(const std::filesystem::path& target, std::string_view bytes,
                                                   std::optional<mode_t> mode = std::nullopt);

  StagedFile(StagedFile&& other) noexcept;
  StagedFile& operator=(StagedFile&&) = delete;
  StagedFile(const StagedFile&) = delete;
  ~StagedFile();

  const std::filesystem::path& temporary_path() const { return temporary_; }

  // Renames the file over the target (replacing it), then flushes the
  // directory. Everything that can fail comes before the rename (the
  // directory is opened first), so an error means the target is untouched
  // and the temporary file removed, and success means the new file is in
  // place; a flush failing after the rename does not undo it.
  std::expected<void, IoError> publish_replacing() &&;
  // The same, renaming only if nothing exists at the target (an existing
  // target fails with EEXIST and is left untouched).
  std::expected<void, IoError> publish_without_replacing() &&;

 private:
  StagedFile(std::filesystem::path target, std::filesystem::path temporary)
      : target_(std::move(target)), temporary_(std::move(temporary)) {}
  void discard();
  // The target's directory, opened for the flush after the rename.
  std::expected<FileDescriptor, IoError> open_directory_or_discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
};

// Replaces `target` with `bytes` atomically (see above).
std::expected<void, IoError> atomic_replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                 std::optional<mode_t> mode = std::nullopt);
// Creates `target` with `bytes` atomically, failing with EEXIST if it exists.
std::expected<void, IoError> atomic_create_file(const std::filesystem::path& target, std::string_view bytes,
                                                std::optional<mode_t> mode = std::nullopt);

// Flushes a directory's entries (a rename or removal in it) to disk.
std::expected<void, IoError> sync_directory(const std::filesystem::path& directory);

// Whether `name` has the form of the temporary files above.
bool is_temporary_file_name(std::string_view name);
// Removes the temporary files that writes killed before publishing left in
// `directory`, and returns how many. Only for a directory whose writers all
// hold a lock that the caller holds now: a temporary file of a write still
// running would be lost.
std::expected<std::size_t, IoError> remove_stale_temporary_files(const std::filesystem::path& directory);

}  // namespace zoq
