/*
 * Hands the names in a directory to a callback as readdir produces them, leaving out "." and "..".
 * The callback also gets a cursor on the open directory, through which it can ask for metadata,
 * and ends the listing without an error by returning false.
 */
#include "zoq/base/directory_names.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstring>
#include <string>

namespace zoq {

std::expected<std::optional<FileMetadata>, IoError> DirectoryCursor::metadata_no_follow(std::string_view name) const {
  // The copy adds the terminating null that a string_view need not have.
  return metadata_no_follow_at(fd_, std::string(name).c_str());
}

std::expected<void, IoError> for_each_directory_name(const std::filesystem::path& directory,
                                                     const std::function<bool(std::string_view, const DirectoryCursor&)>& visit) {
  const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    IoError error = IoError::last_os_error();
    ::close(fd);
    return std::unexpected(std::move(error));
  }
  std::expected<void, IoError> result;
  for (;;) {
    errno = 0;
    const dirent* record = ::readdir(dir);
    if (record == nullptr) {
      if (errno != 0) result = std::unexpected(IoError::last_os_error());
      break;
    }
    const std::string_view name(record->d_name);
    if (name == "." || name == "..") continue;
    // The name points into readdir's record and the cursor uses the stream's descriptor, so
    // neither may be kept after the visit.
    if (!visit(name, DirectoryCursor(::dirfd(dir)))) break;
  }
  ::closedir(dir);
  return result;
}

}  // namespace zoq
