// ErrorSource: the one interface every error value of the system offers.
//
// Errors are plain values (a variant and its payload) moved to the caller;
// nothing throws across a module boundary. Each error type derives from
// ErrorSource so that code holding any error can show it, print its debug form
// and walk its cause chain without knowing its type. Classification into error
// codes is not a method here: it lives with the code table in zoq-core and
// follows each variant's wrapped value, not the cause chain.
//
// Thread safety: error values are immutable once built and safe to move
// between threads.
#pragma once

#include <string>
#include <string_view>

namespace zoq {

class ErrorSource {
 public:
  virtual ~ErrorSource() = default;

  // The message a user reads (the `message` of a command error).
  virtual std::string display() const = 0;
  // The variant's name followed by its payload's debug form.
  virtual std::string debug() const = 0;
  // The wrapped error exposed to cause-chain walkers, or nullptr.
  virtual const ErrorSource* cause() const { return nullptr; }

 protected:
  ErrorSource() = default;
  ErrorSource(const ErrorSource&) = default;
  ErrorSource(ErrorSource&&) = default;
  ErrorSource& operator=(const ErrorSource&) = default;
  ErrorSource& operator=(ErrorSource&&) = default;
};

// Quotes a text the way debug forms show message payloads: double quotes,
// with backslash, double quote and control characters escaped.
std::string debug_quote(std::string_view text);

}  // namespace zoq
