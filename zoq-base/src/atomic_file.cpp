#include "zoq/base/atomic_file.hpp"

#include <cerrno>
#include <cstdio>
#include <string>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zoq/base/try.hpp"

namespace zoq {

namespace {

constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
constexpr int kCreateAttempts = 16;

struct Descriptor {
  int fd = -1;
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
};

std::filesystem::path directory_of(const std::filesystem::path& target) {
  const auto parent = target.parent_path();
  return parent.empty() ? std::filesystem::path(".") : parent;
}

std::expected<std::string, IoError> random_suffix() {
  unsigned char raw[6];
  std::size_t got = 0;
  while (got < sizeof raw) {
    const ssize_t n = ::getrandom(raw + got, sizeof raw - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // 62 does not divide 256; the small bias is harmless for a name that only
  // has to avoid collisions.
  for (unsigned char b : raw) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

std::expected<void, IoError> write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::expected<void, IoError> sync_directory(const std::filesystem::path& directory) {
  Descriptor dir;
  dir.fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir.fd < 0) return std::unexpected(IoError::last_os_error());
  if (::fsync(dir.fd) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace

std::expected<StagedFile, IoError> StagedFile::create(const std::filesystem::path& target, std::string_view bytes,
                                                      std::optional<mode_t> mode) {
  const std::filesystem::path directory = directory_of(target);
  Descriptor file;
  std::filesystem::path temporary;
  for (int attempt = 0;; ++attempt) {
    temporary = directory / (".tmp" + ZOQ_TRY(random_suffix()));
    file.fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file.fd >= 0) break;
    if (errno != EEXIST || attempt + 1 == kCreateAttempts) return std::unexpected(IoError::last_os_error());
  }
  StagedFile staged(target, temporary);
  if (mode && ::fchmod(file.fd, *mode) != 0) return std::unexpected(IoError::last_os_error());
  ZOQ_TRY(write_all(file.fd, bytes));
  if (::fsync(file.fd) != 0) return std::unexpected(IoError::last_os_error());
  const int fd = file.fd;
  file.fd = -1;
  if (::close(fd) != 0) return std::unexpected(IoError::last_os_error());
  return staged;
}

StagedFile::StagedFile(StagedFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)) {
  other.temporary_.clear();
}

StagedFile::~StagedFile() { discard(); }

void StagedFile::discard() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, IoError> StagedFile::publish_replacing() && {
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) {
    IoError error = IoError::last_os_error();
    discard();
    return std::unexpected(std::move(error));
  }
  temporary_.clear();
  return sync_directory(directory_of(target_));
}

std::expected<void, IoError> StagedFile::publish_without_replacing() && {
  if (::syscall(SYS_renameat2, AT_FDCWD, temporary_.c_str(), AT_FDCWD, target_.c_str(), RENAME_NOREPLACE) != 0) {
    const int code = errno;
    bool published = false;
    // Filesystems without the flag still refuse to replace through link().
    if (code == EINVAL || code == ENOSYS) {
      if (::link(temporary_.c_str(), target_.c_str()) == 0) {
        published = true;
      } else {
        IoError error = IoError::last_os_error();
        discard();
        return std::unexpected(std::move(error));
      }
    }
    if (!published) {
      discard();
      return std::unexpected(IoError::from_errno(code));
    }
    discard();  // the link holds the content now
    return sync_directory(directory_of(target_));
  }
  temporary_.clear();
  return sync_directory(directory_of(target_));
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

}  // namespace zoq
