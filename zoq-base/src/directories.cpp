/*
 * Creates a directory and its missing ancestors with a given mode, which mkdir narrows by the
 * umask; directories that already exist keep theirs.
 */
#include "zoq/base/directories.hpp"

#include <sys/stat.h>

#include <vector>

namespace zoq {

std::expected<void, IoError> create_directories_with_mode(const std::filesystem::path& path, mode_t mode) {
  // Walk up to the first existing ancestor, then create top down. Not
  // std::filesystem::create_directories: it cannot give a mode.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = path; !p.empty(); p = p.parent_path()) {
    struct stat st;
    if (::stat(p.c_str(), &st) == 0) {
      if (!S_ISDIR(st.st_mode)) return std::unexpected(IoError::from_errno(p == path ? EEXIST : ENOTDIR));
      break;
    }
    if (errno != ENOENT) return std::unexpected(IoError::last_os_error());
    missing.push_back(p);
    // The root is its own parent, so without this check the walk up would never end there.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdir(it->c_str(), mode) != 0) {
      const int err = errno;
      struct stat st;
      // Someone else may have created the directory since the walk up. A path such as "a/b/" also
      // gets here by itself, being listed as both "a/b/" and "a/b".
      if (err == EEXIST && ::stat(it->c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      return std::unexpected(IoError::from_errno(err));
    }
  }
  return {};
}

std::expected<void, IoError> create_private_directories(const std::filesystem::path& path) {
  return create_directories_with_mode(path, 0700);
}

}  // namespace zoq
