/*
 * Reads at most limit bytes from the start of a regular file; a path that cannot be examined or is
 * no regular file gives nullopt, while a failed open or read gives an error.
 */
#include "zoq/base/regular_file_read.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace zoq {

std::expected<std::optional<std::string>, IoError> read_regular_file_prefix(const std::filesystem::path& path,
                                                                            std::size_t limit) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  // The path may change after the stat: O_NONBLOCK keeps a FIFO put there from blocking the open,
  // and fstat then checks what was opened.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return std::nullopt;
  std::string bytes(limit, '\0');
  std::size_t used = 0;
  while (used < limit) {
    const ssize_t got = ::read(fd, bytes.data() + used, limit - used);
    if (got < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    if (got == 0) break;
    used += static_cast<std::size_t>(got);
  }
  bytes.resize(used);
  return bytes;
}

}  // namespace zoq
