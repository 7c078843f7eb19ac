#include "zoq/base/canonical_path.hpp"

#include <cstdlib>
#include <memory>

namespace zoq {

std::expected<std::filesystem::path, IoError> canonicalize(const std::filesystem::path& path) {
  // An empty path is "not found" to realpath as well; say so without asking.
  if (path.empty()) return std::unexpected(IoError::from_errno(ENOENT));
  std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.c_str(), nullptr), &std::free);
  if (!resolved) return std::unexpected(IoError::last_os_error());
  return std::filesystem::path(resolved.get());
}

}  // namespace zoq
