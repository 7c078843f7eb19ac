/*
 * Lists a directory entry by entry, each with its type and without following links.
 * DirectoryReader::open sets up the stream, next() advances it and closes it at the end or on a
 * read failure, and list_directory gathers the entries in the order readdir gives them.
 */
#include "zoq/base/directory_listing.hpp"

#include <cerrno>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"

namespace zoq {

namespace {

std::expected<FileType, IoError> entry_type(DIR* dir, const dirent& entry) {
  // Many file systems deliver the type with the entry; only DT_UNKNOWN costs the extra fstatat
  // call.
  unsigned char type = entry.d_type;
  if (test_point_chooses(kEntryTypeUnknownPoint, entry.d_name)) type = DT_UNKNOWN;
  switch (type) {
    case DT_REG: return FileType::Regular;
    case DT_DIR: return FileType::Directory;
    case DT_LNK: return FileType::Link;
    case DT_UNKNOWN: break;
    default: return FileType::Other;
  }
  struct stat info {};
  // The name is looked up in the open directory, so a rename of that directory does no harm.
  // AT_SYMLINK_NOFOLLOW makes a link count as Link, just as DT_LNK does above.
  if (::fstatat(::dirfd(dir), entry.d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  if (S_ISREG(info.st_mode)) return FileType::Regular;
  if (S_ISDIR(info.st_mode)) return FileType::Directory;
  if (S_ISLNK(info.st_mode)) return FileType::Link;
  return FileType::Other;
}

}  // namespace

// A null dir means that the listing is over; a reader that was moved from has no State at all.
struct DirectoryReader::State {
  DIR* dir = nullptr;
  VanishedEntry vanished = VanishedEntry::Skip;
  std::string path;  // for the read-failure choice point
  ~State() {
    if (dir != nullptr) ::closedir(dir);
  }
};

DirectoryReader::DirectoryReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
DirectoryReader::DirectoryReader(DirectoryReader&&) noexcept = default;
DirectoryReader& DirectoryReader::operator=(DirectoryReader&&) noexcept = default;
DirectoryReader::~DirectoryReader() = default;

std::expected<DirectoryReader, IoError> DirectoryReader::open(const std::filesystem::path& directory,
                                                              VanishedEntry vanished) {
  auto state = std::make_unique<State>();
  state->vanished = vanished;
  state->path = directory.native();
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  state->dir = ::fdopendir(fd);
  if (state->dir == nullptr) {
    // The error is taken before close can change errno. fdopendir owns fd only once it succeeds,
    // so here it still has to be closed.
    IoError error = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  return DirectoryReader(std::move(state));
}

std::expected<std::optional<DirectoryEntry>, IoError> DirectoryReader::next() {
  if (!state_ || state_->dir == nullptr) return std::nullopt;
  const bool fails = test_point_chooses(kDirectoryReadFailsPoint, state_->path);
  for (;;) {
    // readdir returns null both at the end and on failure, and only errno tells the two apart, so
    // it must be cleared before each call.
    errno = fails ? EIO : 0;
    const dirent* entry = fails ? nullptr : ::readdir(state_->dir);
    if (entry == nullptr) {
      // Saved before closedir can overwrite it. As the stream is closed on failure too, an error
      // is reported once and the next call returns nullopt.
      const int code = errno;
      ::closedir(state_->dir);
      state_->dir = nullptr;
      if (code != 0) return std::unexpected(IoError::from_errno(code));
      return std::nullopt;
    }
    if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
    auto type = entry_type(state_->dir, *entry);
    if (!type) {
      // Removed between the listing and its examination.
      if (type.error().os_code() == ENOENT && state_->vanished == VanishedEntry::Skip) continue;
      // The stream stays open here, so the caller can call next() again and carry on with the
      // following entry.
      return std::unexpected(std::move(type.error()));
    }
    return DirectoryEntry{entry->d_name, *type};
  }
}

// Also true after a read failure, so it does not prove that the whole directory was seen.
bool DirectoryReader::ended() const { return !state_ || state_->dir == nullptr; }

std::expected<std::vector<DirectoryEntry>, IoError> list_directory(const std::filesystem::path& directory) {
  DirectoryReader reader = ZOQ_TRY(DirectoryReader::open(directory));
  std::vector<DirectoryEntry> entries;
  for (;;) {
    auto entry = ZOQ_TRY(reader.next());
    if (!entry) return entries;
    entries.push_back(std::move(*entry));
  }
}

}  // namespace zoq
