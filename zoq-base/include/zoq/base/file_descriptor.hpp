// An open file descriptor that closes itself, with the read and write loops
// every caller needs (a write goes out whole; EINTR is retried).
//
// Files are opened close-on-exec, without waiting on a FIFO (O_NONBLOCK), and
// the open descriptor must be a regular file, so that a FIFO, a device or a
// socket put where a file is expected is refused instead of hanging or
// feeding endless bytes.
//
// Blocking; run on the blocking pool. One descriptor belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include <sys/types.h>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Whether a final symbolic link in a path is followed or refused (ELOOP).
enum class LinkRule { Follow, Refuse };

class FileDescriptor {
 public:
  FileDescriptor() = default;
  explicit FileDescriptor(int fd) noexcept : fd_(fd) {}
  FileDescriptor(FileDescriptor&& other) noexcept : fd_(other.release()) {}
  FileDescriptor& operator=(FileDescriptor&& other) noexcept;
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor();

  bool is_open() const { return fd_ >= 0; }
  int get() const { return fd_; }
  int release() noexcept;

  // Writes every byte, continuing after partial writes.
  std::expected<void, IoError> write_all(std::string_view bytes) const;
  // Reads what is available into `buffer`; 0 at the end of the file.
  std::expected<std::size_t, IoError> read_some(std::span<char> buffer) const;
  // The file's size now.
  std::expected<std::uint64_t, IoError> size() const;
  // Flushes the file's content and metadata to disk.
  std::expected<void, IoError> sync() const;
  // Starts writing the dirty pages of a byte range to disk without waiting
  // for them, so that a later sync() of a large file has little left to do.
  // It makes nothing durable on its own: only sync() does.
  std::expected<void, IoError> start_write_back(std::uint64_t offset, std::uint64_t length) const;
  // Closes now and reports a failed close (a delayed write error).
  std::expected<void, IoError> close();

 private:
  int fd_ = -1;
};

// Opens an existing regular file for reading. A path that is not a regular
// file is an error of kind InvalidInput ("not a regular file").
std::expected<FileDescriptor, IoError> open_regular_file_for_reading(const std::filesystem::path& path,
                                                                     LinkRule links);
// The same for `relative` below the open directory `directory_fd`, which
// spares a walk of the directory's own path.
std::expected<FileDescriptor, IoError> open_regular_file_for_reading_at(int directory_fd, const char* relative,
                                                                        LinkRule links);
// Opens a regular file for appending, creating it with `create_mode` (under
// the umask) when missing. A link at the path is refused.
std::expected<FileDescriptor, IoError> open_regular_file_for_appending(const std::filesystem::path& path,
                                                                       mode_t create_mode);

// A close-on-exec duplicate of standard input, for a caller that watches it
// with its own event loop and must not close descriptor 0 itself.
std::expected<FileDescriptor, IoError> duplicate_standard_input();

}  // namespace zoq
