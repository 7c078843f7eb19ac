#include "zoq/base/piecewise_file.hpp"

#include <cerrno>

#include <fcntl.h>
#include <unistd.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/random_name.hpp"
#include "zoq/base/test_point.hpp"

namespace zoq {

namespace {

constexpr int kCreateAttempts = 16;

std::unexpected<PiecewiseWriteFailure> failed(IoError error, std::optional<std::size_t> piece = std::nullopt) {
  return std::unexpected(PiecewiseWriteFailure{piece, std::move(error)});
}

// Unlinks the temporary file unless it was renamed away.
struct Temporary {
  std::filesystem::path path;
  ~Temporary() {
    if (!path.empty()) ::unlink(path.c_str());
  }
};

}  // namespace

std::expected<void, PiecewiseWriteFailure> replace_file_in_pieces(const std::filesystem::path& target,
                                                                  std::span<const std::string_view> pieces,
                                                                  const std::function<void()>& before_rename) {
  const std::filesystem::path directory = target.has_parent_path() ? target.parent_path() : ".";
  FileDescriptor file;
  Temporary temporary;
  for (int attempt = 0;; ++attempt) {
    auto suffix = random_alphanumeric(6);
    if (!suffix) return failed(std::move(suffix).error());
    const std::filesystem::path path = directory / (".tmp" + *suffix);
    file = FileDescriptor(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666));
    if (file.is_open()) {
      temporary.path = path;
      break;
    }
    if (errno != EEXIST || attempt + 1 == kCreateAttempts) return failed(IoError::last_os_error());
  }
  for (std::size_t i = 0; i < pieces.size(); ++i)
    if (auto written = file.write_all(pieces[i]); !written) return failed(std::move(written).error(), i);
  if (auto synced = file.sync(); !synced) return failed(std::move(synced).error());
  if (auto closed = file.close(); !closed) return failed(std::move(closed).error());
  if (before_rename) before_rename();
  // Opened before the rename, so that what can fail fails while the old file
  // is still the target. Once renamed, the new file is what readers see and
  // the old one is gone: a failed flush of the entry is not a failed write.
  const FileDescriptor folder(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder.is_open()) return failed(IoError::last_os_error());
  if (::rename(temporary.path.c_str(), target.c_str()) != 0) return failed(IoError::last_os_error());
  temporary.path.clear();
  reach_test_point(kRenamedIntoPlacePoint, target.native());
  (void)folder.sync();
  return {};
}

}  // namespace zoq
