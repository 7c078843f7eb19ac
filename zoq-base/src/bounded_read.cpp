#include "zoq/base/bounded_read.hpp"

#include <fcntl.h>
#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace zoq {

namespace {
struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};
}  // namespace

std::expected<std::string, IoError> read_file_prefix(const std::filesystem::path& path, std::size_t limit) {
  Descriptor file;
  file.fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (file.fd < 0) return std::unexpected(IoError::last_os_error());
  struct stat info {};
  if (::fstat(file.fd, &info) != 0) return std::unexpected(IoError::last_os_error());
  if (!S_ISREG(info.st_mode)) return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "not a regular file"));
  std::string bytes;
  // The stated size is only a hint: the file may grow or shrink meanwhile.
  const auto hint = static_cast<std::size_t>(info.st_size > 0 ? info.st_size : 0);
  bytes.resize(std::min(limit, std::max<std::size_t>(hint + 1, 4096)));
  std::size_t used = 0;
  while (used < limit) {
    if (used == bytes.size()) bytes.resize(std::min(limit, bytes.size() * 2));
    const ssize_t got = ::read(file.fd, bytes.data() + used, bytes.size() - used);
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
