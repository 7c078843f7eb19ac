/*
 * Builds I/O errors from errno values, std::error_code or plain messages, and renders them for
 * users or for debugging. Each error has a kind to branch on and a message, and only those that
 * came from the system also carry a code. Both renderings choose their form by whether that code
 * is present.
 */
#include "zoq/base/io_error.hpp"

#include <cstring>

#include <fmt/format.h>

namespace zoq {

IoErrorKind io_error_kind_from_errno(int code) {
  switch (code) {
    case ENOENT:
    case ENOTDIR:
      return IoErrorKind::NotFound;
    case EACCES:
    case EPERM:
      return IoErrorKind::PermissionDenied;
    case EEXIST:
      return IoErrorKind::AlreadyExists;
    case EINVAL:
      return IoErrorKind::InvalidInput;
    // EWOULDBLOCK has the same value on Linux, so it needs no case of its own.
    case EAGAIN:
      return IoErrorKind::WouldBlock;
    default:
      return IoErrorKind::Other;
  }
}

std::string os_error_text(int code) {
  // strerrordesc_np is English whatever LC_MESSAGES says, like every other text
  // of the system.
  if (const char* text = strerrordesc_np(code)) return text;
  return fmt::format("Unknown error {}", code);
}

IoError IoError::from_errno(int code) {
  return IoError(io_error_kind_from_errno(code), code, os_error_text(code));
}

// For callers whose meaning of a code differs from the general mapping; the code and text stay the
// same.
IoError IoError::from_errno_with_kind(int code, IoErrorKind kind) {
  return IoError(kind, code, os_error_text(code));
}

// On POSIX systems both categories hold errno values, so these errors get the usual kind and text.
// Values of other categories are not errno numbers, so only their message is kept.
IoError IoError::from_error_code(const std::error_code& error) {
  if (error.category() == std::system_category() || error.category() == std::generic_category()) {
    return from_errno(error.value());
  }
  return IoError(IoErrorKind::Other, std::nullopt, error.message());
}

IoError IoError::custom(IoErrorKind kind, std::string message) {
  return IoError(kind, std::nullopt, std::move(message));
}

// ENOENT, for example, gives "No such file or directory (os error 2)".
std::string IoError::display() const {
  if (os_code_) return fmt::format("{} (os error {})", message_, *os_code_);
  return message_;
}

namespace {
std::string_view kind_name(IoErrorKind kind) {
  switch (kind) {
    case IoErrorKind::NotFound: return "NotFound";
    case IoErrorKind::PermissionDenied: return "PermissionDenied";
    case IoErrorKind::AlreadyExists: return "AlreadyExists";
    case IoErrorKind::WouldBlock: return "WouldBlock";
    case IoErrorKind::InvalidInput: return "InvalidInput";
    case IoErrorKind::Interrupted: return "Interrupted";
    case IoErrorKind::Other: return "Other";
  }
  // Reached only if the value matches no enumerator, as after a cast from an integer.
  return "Other";
}
}  // namespace

std::string IoError::debug() const {
  if (os_code_) {
    return fmt::format("Os {{ code: {}, kind: {}, message: {} }}", *os_code_, kind_name(kind_),
                       debug_quote(message_));
  }
  return fmt::format("Custom {{ kind: {}, error: {} }}", kind_name(kind_), debug_quote(message_));
}

}  // namespace zoq
