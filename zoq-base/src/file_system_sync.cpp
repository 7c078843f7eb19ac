#include "zoq/base/file_system_sync.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "zoq/base/file_descriptor.hpp"

namespace zoq {

std::expected<void, IoError> sync_file_system(const std::filesystem::path& inside) {
  const FileDescriptor directory(::open(inside.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!directory.is_open()) return std::unexpected(IoError::last_os_error());
  if (::syncfs(directory.get()) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace zoq
