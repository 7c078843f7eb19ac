#include "zoq/base/piecewise_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/random_name.hpp"
#include "zoq/base/test_point.hpp"

namespace zoq {

namespace {

constexpr int kCreateAttempts = 16;

std::filesystem::path directory_of(const std::filesystem::path& target) {
  return target.has_parent_path() ? target.parent_path() : ".";
}

}  // namespace

std::expected<PiecewiseFile, IoError> PiecewiseFile::create(const std::filesystem::path& target) {
  for (int attempt = 0;; ++attempt) {
    auto suffix = random_alphanumeric(6);
    if (!suffix) return std::unexpected(std::move(suffix).error());
    std::filesystem::path path = directory_of(target) / (".tmp" + *suffix);
    FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.is_open()) return PiecewiseFile(target, std::move(path), std::move(file));
    if (errno != EEXIST || attempt + 1 == kCreateAttempts) return std::unexpected(IoError::last_os_error());
  }
}

PiecewiseFile::PiecewiseFile(PiecewiseFile&& other) noexcept
    : target_(std::move(other.target_)), temporary_(std::move(other.temporary_)), file_(std::move(other.file_)) {
  other.temporary_.clear();
}

PiecewiseFile::~PiecewiseFile() { discard(); }

void PiecewiseFile::discard() {
  if (!temporary_.empty()) ::unlink(temporary_.c_str());
  temporary_.clear();
}

std::expected<void, IoError> PiecewiseFile::write(std::string_view bytes) const { return file_.write_all(bytes); }

std::expected<void, IoError> PiecewiseFile::publish(const std::function<void()>& before_rename) && {
  const auto failed = [this](IoError error) {
    discard();
    return std::unexpected(std::move(error));
  };
  if (auto synced = file_.sync(); !synced) return failed(std::move(synced).error());
  if (auto closed = file_.close(); !closed) return failed(std::move(closed).error());
  if (before_rename) before_rename();
  // Opened before the rename, so that what can fail fails while the old file
  // is still the target. Once renamed, the new file is what readers see and
  // the old one is gone: a failed flush of the entry is not a failed write.
  const FileDescriptor folder(::open(directory_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return failed(IoError::last_os_error());
  if (::rename(temporary_.c_str(), target_.c_str()) != 0) return failed(IoError::last_os_error());
  temporary_.clear();
  reach_test_point(kRenamedIntoPlacePoint, target_.native());
  (void)folder.sync();
  return {};
}

}  // namespace zoq
