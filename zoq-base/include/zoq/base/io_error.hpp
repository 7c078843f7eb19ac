// IoError: an error of a file-system or other operating-system call.
//
// An operating-system error keeps its errno and displays the system's English
// message followed by " (os error N)"; an error created by the system's own
// code (for example "Select a directory") has a kind and a message and no
// code. The kind is what classification reads.
#pragma once

#include <cerrno>
#include <optional>
#include <string>
#include <system_error>

#include "zoq/base/error_source.hpp"

namespace zoq {

enum class IoErrorKind {
  NotFound,
  PermissionDenied,
  AlreadyExists,
  WouldBlock,
  InvalidInput,
  Interrupted,
  Other,
};

// The kind of an errno value. EINTR is `Other`: no operating-system code has
// the kind interrupted, only errors the system creates itself.
IoErrorKind io_error_kind_from_errno(int code);

class IoError final : public ErrorSource {
 public:
  // An operating-system error from its errno value.
  static IoError from_errno(int code);
  // An operating-system error with a kind chosen by the caller (a held
  // non-waiting lock is EWOULDBLOCK of kind `Other`: it classifies as io).
  static IoError from_errno_with_kind(int code, IoErrorKind kind);
  // The current errno.
  static IoError last_os_error() { return from_errno(errno); }
  // A std::error_code of the system or generic category (std::filesystem,
  // Asio); other categories become `Other` with the category's message.
  static IoError from_error_code(const std::error_code& error);
  // An error made by the system's own code, without an OS code.
  static IoError custom(IoErrorKind kind, std::string message);

  IoErrorKind kind() const { return kind_; }
  std::optional<int> os_code() const { return os_code_; }
  const std::string& message() const { return message_; }

  std::string display() const override;
  std::string debug() const override;

 private:
  IoError(IoErrorKind kind, std::optional<int> os_code, std::string message)
      : kind_(kind), os_code_(os_code), message_(std::move(message)) {}

  IoErrorKind kind_;
  std::optional<int> os_code_;
  std::string message_;
};

// The system's English text for an errno value, independent of the locale.
std::string os_error_text(int code);

}  // namespace zoq
