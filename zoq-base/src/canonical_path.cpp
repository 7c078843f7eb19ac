#include "zoq/base/canonical_path.hpp"

#include <cstdlib>
#include <memory>

namespace zoq {

std::expected<std::filesystem::path, IoError> canonical_path(const std::filesystem::path& path) {
  // glibc's realpath costs one readlink per component, far fewer system calls
  // than std::filesystem::canonical, which matters for the project list's
  // re-read of every manifest.
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(IoError::last_os_error());
  return std::filesystem::path(resolved.get());
}

}  // namespace zoq
