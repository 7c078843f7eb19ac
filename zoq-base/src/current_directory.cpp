/*
 * Finds the working directory and puts it before relative paths. The parts are only joined: dots
 * and links in the path stay as they are.
 */
#include "zoq/base/current_directory.hpp"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace zoq {

std::optional<std::string> current_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    // Only ERANGE, a buffer too small, earns another try; the last one is made with 2 MiB.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

std::expected<std::filesystem::path, IoError> absolute_path(const std::filesystem::path& path) {
  if (path.empty())
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, "cannot make an empty path absolute"));
  if (path.is_absolute()) return path;
  const auto base = current_directory();
  if (!base) return std::unexpected(IoError::from_errno(ENOENT));
  return std::filesystem::path(*base) / path;
}

}  // namespace zoq
