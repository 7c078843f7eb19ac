/*
 * Flushes the whole file system that holds a given directory, either in the calling thread or in a
 * helper thread. FileSystemFlush keeps the directory open, so opening it and running the flush can
 * fail separately.
 */
#include "zoq/base/file_system_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <system_error>

namespace zoq {

std::expected<void, IoError> sync_file_system(const std::filesystem::path& inside) {
  auto flush = FileSystemFlush::open(inside);
  if (!flush) return std::unexpected(std::move(flush).error());
  return flush->run();
}

std::expected<FileSystemFlush, IoError> FileSystemFlush::open(const std::filesystem::path& inside) {
  FileDescriptor directory(::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return std::unexpected(IoError::last_os_error());
  return FileSystemFlush(std::move(directory));
}

std::expected<void, IoError> FileSystemFlush::run() const {
  if (::syncfs(directory_.get()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

BackgroundFlush::BackgroundFlush(const FileSystemFlush& flush) : flush_(flush) {
  try {
    // The helper writes result_ through `this`, so the object must stay where it is until the
    // join.
    helper_ = std::thread([this] { result_ = flush_.run(); });
  } catch (const std::system_error&) {
    // No thread to spare: flush now instead.
    result_ = flush_.run();
  }
}

BackgroundFlush::~BackgroundFlush() {
  if (helper_.joinable()) helper_.join();
}

// The join orders the helper's write of result_ before this read. A second call skips the join and
// returns the same result.
std::expected<void, IoError> BackgroundFlush::wait() {
  if (helper_.joinable()) helper_.join();
  return *result_;
}

}  // namespace zoq
