#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>
#include <openssl/rand.h>

#include "tuf/metadata_store.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq::distribution::tuf {
namespace {

TufError store_error(std::string_view what, const std::filesystem::path& path, int code) {
  return TufError(fmt::format("metadata store: cannot {} {}: {}", what, path.string(), os_error_text(code)));
}

bool write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::expected<void, TufError> sync_directory(const std::filesystem::path& directory) {
  int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(store_error("open", directory, errno));
  int rc = ::fsync(fd);
  int code = errno;
  ::close(fd);
  if (rc != 0) return std::unexpected(store_error("sync", directory, code));
  return {};
}

}  // namespace

std::optional<std::string> MetadataStore::read(std::string_view name, std::size_t limit) const {
  auto path = directory_ / std::string(name);
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  std::optional<std::string> out;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && static_cast<std::size_t>(st.st_size) <= limit) {
    std::string bytes(static_cast<std::size_t>(st.st_size) + 1, '\0');
    std::size_t used = 0;
    while (used < bytes.size()) {
      ssize_t n = ::read(fd, bytes.data() + used, bytes.size() - used);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      used += static_cast<std::size_t>(n);
    }
    if (used <= limit) {
      bytes.resize(used);
      out = std::move(bytes);
    }
  }
  ::close(fd);
  return out;
}

std::expected<void, TufError> MetadataStore::write(std::string_view name, std::string_view bytes) const {
  unsigned char random[8];
  if (RAND_bytes(random, sizeof random) != 1) return std::unexpected(TufError("metadata store: no random bytes"));
  std::string suffix;
  for (unsigned char b : random) suffix += fmt::format("{:02x}", b);
  auto target = directory_ / std::string(name);
  auto temp = directory_ / fmt::format(".{}.{}.tmp", name, suffix);
  int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(store_error("create", temp, errno));
  bool ok = write_all(fd, bytes) && ::fsync(fd) == 0;
  int code = errno;
  ::close(fd);
  if (!ok || ::rename(temp.c_str(), target.c_str()) != 0) {
    if (ok) code = errno;
    ::unlink(temp.c_str());
    return std::unexpected(store_error("write", target, code));
  }
  return sync_directory(directory_);
}

std::expected<void, TufError> MetadataStore::remove(std::string_view name) const {
  auto path = directory_ / std::string(name);
  if (::unlink(path.c_str()) != 0) {
    if (errno == ENOENT) return {};
    return std::unexpected(store_error("remove", path, errno));
  }
  return sync_directory(directory_);
}

}  // namespace zoq::distribution::tuf
