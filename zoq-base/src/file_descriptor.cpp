/*
 * Gives a descriptor a single owner: a move leaves -1 behind, and the destructor closes what is
 * still held. Reads and writes are repeated after EINTR, while other failures are returned as an
 * IoError. The functions that open a path all go through open_regular, which hands out regular
 * files only.
 */
#include "zoq/base/file_descriptor.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zoq {

namespace {

IoError not_regular() { return IoError::custom(IoErrorKind::InvalidInput, "not a regular file"); }

std::expected<FileDescriptor, IoError> open_regular(int directory_fd, const char* path, int flags, mode_t mode) {
  // O_NONBLOCK keeps the open from hanging on a FIFO whose other end is not open. The type is
  // checked afterwards on the descriptor, so the file checked is the file returned, even if the
  // path changes in between.
  FileDescriptor file(::openat(directory_fd, path, flags | O_CLOEXEC | O_NONBLOCK, mode));
  // ENXIO: a FIFO without a reader, a socket or a device without its driver.
  if (!file.is_open() && errno == ENXIO) return std::unexpected(not_regular());
  if (!file.is_open()) return std::unexpected(IoError::last_os_error());
  struct stat info {};
  if (::fstat(file.get(), &info) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(not_regular());
  return file;
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // Without this check, moving an object to itself would close the descriptor and then keep its
  // number.
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.release();
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) ::close(fd_);
}

// The caller takes over the duty to close the returned descriptor.
int FileDescriptor::release() noexcept { return std::exchange(fd_, -1); }

std::expected<void, IoError> FileDescriptor::write_all(std::string_view bytes) const {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    // write may accept only part: if it takes 4 of 10 bytes, the next round offers the other 6.
    // After an error, the bytes already written stay in the file.
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<std::size_t, IoError> FileDescriptor::read_some(std::span<char> buffer) const {
  for (;;) {
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    // Fewer bytes than asked for do not mean the end of the file; only 0 for a non-empty buffer
    // does.
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(IoError::last_os_error());
  }
}

std::expected<std::uint64_t, IoError> FileDescriptor::size() const {
  struct stat info {};
  if (::fstat(fd_, &info) != 0) return std::unexpected(IoError::last_os_error());
  return static_cast<std::uint64_t>(info.st_size);
}

std::expected<void, IoError> FileDescriptor::sync() const {
  if (::fsync(fd_) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<void, IoError> FileDescriptor::start_write_back(std::uint64_t offset, std::uint64_t length) const {
  // This starts writing out the range's changed pages without waiting for them to reach the disk,
  // and leaves out metadata, so it cannot replace sync().
  if (::sync_file_range(fd_, static_cast<off64_t>(offset), static_cast<off64_t>(length), SYNC_FILE_RANGE_WRITE) != 0) {
    return std::unexpected(IoError::last_os_error());
  }
  return {};
}

std::expected<void, IoError> FileDescriptor::close() {
  // Closing twice is harmless. release() below sets fd_ to -1 first, so the destructor cannot
  // close a number that has since been given to another file.
  if (fd_ < 0) return {};
  // Linux releases the descriptor even when close fails; never retry it.
  if (::close(release()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

std::expected<FileDescriptor, IoError> open_regular_file_for_reading(const std::filesystem::path& path,
                                                                     LinkRule links) {
  return open_regular(AT_FDCWD, path.c_str(), O_RDONLY | (links == LinkRule::Refuse ? O_NOFOLLOW : 0), 0);
}

std::expected<FileDescriptor, IoError> open_regular_file_for_reading_at(int directory_fd, const char* relative,
                                                                        LinkRule links) {
  return open_regular(directory_fd, relative, O_RDONLY | (links == LinkRule::Refuse ? O_NOFOLLOW : 0), 0);
}

std::expected<FileDescriptor, IoError> open_regular_file_for_appending(const std::filesystem::path& path,
                                                                       mode_t create_mode) {
  // O_APPEND puts each write at the current end, even if others append too. create_mode matters
  // only when the file is created, and the umask narrows it.
  return open_regular(AT_FDCWD, path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, create_mode);
}

std::expected<FileDescriptor, IoError> duplicate_standard_input() {
  // The caller can close the copy and leave standard input open, but both share one read position.
  FileDescriptor copy(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, 0));
  if (!copy.is_open()) return std::unexpected(IoError::last_os_error());
  return copy;
}

}  // namespace zoq
