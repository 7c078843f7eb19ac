/*
 * Creates files and directories that must not exist yet. O_EXCL and mkdir both fail with EEXIST on
 * an existing entry, a link included.
 */
#include "zoq/base/new_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/try.hpp"

namespace zoq {

std::expected<void, IoError> create_new_file(const std::filesystem::path& path, std::string_view bytes) {
  FileDescriptor file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644));
  if (!file.is_open()) return std::unexpected(IoError::last_os_error());
  ZOQ_TRY(file.write_all(bytes));
  ZOQ_TRY(file.sync());
  // Closed explicitly so that a failed close reaches the caller, which a destructor could not
  // report.
  ZOQ_TRY(file.close());
  return {};
}

std::expected<void, IoError> create_new_directory(const std::filesystem::path& path, mode_t mode) {
  if (::mkdir(path.c_str(), mode) != 0) return std::unexpected(IoError::last_os_error());
  return {};
}

}  // namespace zoq
