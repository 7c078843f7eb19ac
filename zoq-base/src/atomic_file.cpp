/*
 * Writes content to a randomly named temporary file beside the target, then moves it onto the
 * target name in one step, so a reader never sees it half written. Creation flushes and closes the
 * temporary file before either publish step can run. A non-empty `temporary_` means the object
 * still owns a file on disk: the destructor and each failure path unlink it, and a successful
 * rename clears it. What a killed process leaves behind is recognised by its name alone and swept
 * up separately.
 */
#include "zoq/base/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/random_name.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"

namespace zoq {

namespace {

// Used only to recognise names; it has to cover every character `random_alphanumeric` can draw, or
// leftovers would be missed.
constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateAttempts = 16;

constexpr std::string_view kTemporaryPrefix = ".tmp";
constexpr std::size_t kSuffixLength = 6;

std::filesystem::path directory_of(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  // A bare "a.json" has an empty parent, which open() would refuse, so "." stands in. Staying in
  // the target's directory also keeps the rename within one directory.
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::expected<std::string, IoError> random_suffix() { return random_alphanumeric(kSuffixLength); }

}  // namespace

std::expected<StagedFile, IoError> StagedFile::create(const std::filesystem::path& target, std::string_view bytes,
                                                      std::optional<mode_t> mode) {
  const std::filesystem::path directory = directory_of(target);
  FileDescriptor file;
  std::filesystem::path temporary;
  for (int attempt = 0;; ++attempt) {
    const std::string suffix = ZOQ_TRY(random_suffix());
    temporary = directory / (std::string(kTemporaryPrefix) + suffix);
    // O_EXCL turns a name already taken into EEXIST instead of opening someone else's file.
    file = FileDescriptor(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.is_open()) break;
    // Only a name collision is retried; the sixteenth in a row (attempt 15) is returned as the
    // error.
    if (errno != EEXIST || attempt + 1 == kCreateAttempts) return std::unexpected(IoError::last_os_error());
  }
  // From here on each early return removes the temporary file through this object's destructor.
  StagedFile staged(target, temporary);
  // fchmod ignores the umask, which open() applies: under umask 077 the 0666 above yields 0600,
  // while a `mode` of 0644 stays 0644.
  if (mode && ::fchmod(file.get(), *mode) != 0) return std::unexpected(IoError::last_os_error());
  ZOQ_TRY(file.write_all(bytes));
  // Flushed before any rename, or a crash could leave the target name on missing content.
  ZOQ_TRY(file.sync());
  ZOQ_TRY(file.close());
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  // A moved-from path has an unspecified value; without the clear, the source's destructor could
  // unlink the file now owned here.
  other.temporary_.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<FileDescriptor, IoError> StagedFile::open_directory_or_discard() {
  FileDescriptor directory(::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) {
    // Taken before discard(), whose unlink may overwrite errno.
    IoError error = IoError::last_os_error();
    discard();
    return std::unexpected(std::move(error));
  }
  return directory;
}

// Once the rename is done the new file is what readers see, and it cannot be
// taken back without losing the old one: a failed flush of the entry is not
// a failed publish, or a caller would report failure for a file in place.
std::expected<void, IoError> StagedFile::publish_replacing() && {
  FileDescriptor directory = ZOQ_TRY(open_directory_or_discard());
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    IoError error = IoError::last_os_error();
    discard();
    return std::unexpected(std::move(error));
  }
  temporary_.clear();
  reach_test_point(kRenamedIntoPlacePoint, target_.native());
  (void)directory.sync();
  return {};
}

std::expected<void, IoError> StagedFile::publish_without_replacing() && {
  FileDescriptor directory = ZOQ_TRY(open_directory_or_discard());
  // With RENAME_NOREPLACE an existing target fails with EEXIST, with no gap between check and
  // rename.
  if (::syscall(SYS_renameat2, AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) == 0) {
    temporary_.clear();
    reach_test_point(kRenamedIntoPlacePoint, target_.native());
    (void)directory.sync();
    return {};
  }
  const int code = errno;
  // Filesystems without the flag still refuse to replace through link().
  if (code != EINVAL && code != ENOSYS) {
    discard();
    return std::unexpected(IoError::from_errno(code));
  }
  // Until the discard below both names refer to the same file, so a crash in between leaves the
  // complete target plus a stale temporary name.
  if (::link(temporary_.c_str(), target_.c_str()) != 0) {
    IoError error = IoError::last_os_error();
    discard();
    return std::unexpected(std::move(error));
  }
  discard();  // the link holds the content now
  reach_test_point(kRenamedIntoPlacePoint, target_.native());
  (void)directory.sync();
  return {};
}

std::expected<void, IoError> atomic_replace_file(const std::filesystem::path& target, std::string_view bytes,
                                                 std::optional<mode_t> mode) {
  StagedFile staged = ZOQ_TRY(StagedFile::create(target, bytes, mode));
  return std::move(staged).publish_replacing();
}

std::expected<void, IoError> atomic_create_file(const std::filesystem::path& target, std::string_view bytes,
                                                std::optional<mode_t> mode) {
  StagedFile staged = ZOQ_TRY(StagedFile::create(target, bytes, mode));
  return std::move(staged).publish_without_replacing();
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& directory) {
  FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!dir.is_open()) return std::unexpected(IoError::last_os_error());
  return dir.sync();
}

bool is_temporary_file_name(std::string_view name) {
  if (name.size() != kTemporaryPrefix.size() + kSuffixLength || !name.starts_with(kTemporaryPrefix)) return false;
  // ".tmpa1B2c3" passes; ".tmp-a1B2c" has the right length but fails on the "-".
  return name.substr(kTemporaryPrefix.size()).find_first_not_of(kAlphabet) == std::string_view::npos;
}

// Nothing here tells a leftover from a file still being staged, so run it only while no writer is
// staging in `directory`.
std::expected<std::size_t, IoError> remove_stale_temporary_files(const std::filesystem::path& directory) {
  std::size_t removed = 0;
  const std::vector<DirectoryEntry> entries = ZOQ_TRY(list_directory(directory));
  for (const DirectoryEntry& entry : entries) {
    if (entry.type == FileType::Directory || !is_temporary_file_name(entry.name)) continue;
    const bool was_there = ZOQ_TRY(remove_file(directory / entry.name));
    if (was_there) ++removed;
  }
  if (removed > 0) ZOQ_TRY(sync_directory(directory));
  return removed;
}

}  // namespace zoq
