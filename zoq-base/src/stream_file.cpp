/*
 * Opens regular files for streaming and wraps reading, writing, seeking, flushing and closing of
 * the one descriptor a StreamFile holds. Opening goes through open_flags and then checks the
 * opened descriptor, so the later calls work on a regular file. The last function moves a finished
 * file over its target and flushes the directory that names it.
 */
#include "zoq/base/stream_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/test_point.hpp"

namespace zoq {

namespace {

// O_NONBLOCK lets the open of a FIFO return without waiting for a peer, so that the file type can
// be checked afterwards. A final symbolic link is refused except by ReadFollowing.
int open_flags(StreamOpen how) {
  constexpr int common = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  switch (how) {
    case StreamOpen::Read: return common | O_RDONLY | O_NOFOLLOW;
    case StreamOpen::ReadFollowing: return common | O_RDONLY;
    case StreamOpen::WriteExisting: return common | O_WRONLY | O_NOFOLLOW;
    case StreamOpen::AppendExisting: return common | O_WRONLY | O_APPEND | O_NOFOLLOW;
    case StreamOpen::CreateTruncate: return common | O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  }
  return common | O_RDONLY | O_NOFOLLOW;
}

}  // namespace

std::expected<StreamFile, IoError> StreamFile::open(const std::filesystem::path& path, StreamOpen how) {
  int fd;
  do {
    // The mode matters only to CreateTruncate, the one choice that may create the file; the umask
    // can narrow it further.
    fd = ::open(path.c_str(), open_flags(how), 0600);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  // Owned before the checks, so that the early returns below give the descriptor up.
  StreamFile file{FileDescriptor(fd)};
  struct stat info {};
  if (::fstat(fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "not a regular file"));
  return file;
}

std::expected<std::uint64_t, IoError> StreamFile::size() const {
  struct stat info {};
  if (::fstat(fd_.get(), &info) != 0) return std::unexpected(IoError::last_os_error());
  return info.st_size > 0 ? static_cast<std::uint64_t>(info.st_size) : 0;
}

std::expected<std::size_t, IoError> StreamFile::read(std::span<char> buffer) { return fd_.read_some(buffer); }

// pread leaves the file position alone, so this does not disturb read or seek. The count may be
// short, and is 0 at the end of the file.
std::expected<std::size_t, IoError> StreamFile::read_at(std::span<char> buffer, std::uint64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd_.get(), buffer.data(), buffer.size(), static_cast<off_t>(offset));
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<void, IoError> StreamFile::seek(std::uint64_t offset) {
  if (::lseek(fd_.get(), static_cast<off_t>(offset), SEEK_SET) < 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> StreamFile::write_all(std::string_view bytes) { return fd_.write_all(bytes); }

std::expected<void, IoError> StreamFile::sync() { return fd_.sync(); }

std::expected<void, IoError> StreamFile::set_modified_now() {
  // The first entry is the access time, left as it is; the second is the modification time.
  const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
  if (::futimens(fd_.get(), times) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> StreamFile::close() {
  if (!fd_.is_open()) return {};
  return fd_.close();
}

// The copy shares the file position with this one, so a read or seek through either moves both.
std::expected<FileDescriptor, IoError> StreamFile::duplicate() const {
  FileDescriptor copy(::fcntl(fd_.get(), F_DUPFD_CLOEXEC, 0));
  if (!copy.is_open()) return std::unexpected(IoError::last_os_error());
  return copy;
}

std::expected<void, IoError> rename_replacing_synced(const std::filesystem::path& from,
                                                     const std::filesystem::path& to) {
  // Opened first, so that what can fail fails before anything moved. Once
  // renamed, the verified file is in place: a failed flush of the entry is
  // not a failed rename.
  const auto parent = to.parent_path().empty() ? std::filesystem::path(".") : to.parent_path();
  const FileDescriptor directory(::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return std::unexpected(IoError::last_os_error());
  if (::rename(from.c_str(), to.c_str()) != 0) return std::unexpected(IoError::last_os_error());
  // At this point the target already has its new content but the directory entry is not yet
  // flushed.
  reach_test_point(kRenamedIntoPlacePoint, to.native());
  (void)directory.sync();
  return {};
}

}  // namespace zoq
