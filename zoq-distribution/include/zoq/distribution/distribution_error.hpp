// DistributionError: the one error of distribution metadata, validation,
// repositories, archives, trust and integrity.
//
// Six variants in declaration order: Invalid (text), Json (JsonError),
// Io (IoError), Trust (text), Zip (ZipError), Integrity (text).
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <variant>

#include "zoq/base/io_error.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/distribution/zip_error.hpp"

namespace zoq::distribution {

class DistributionError final : public ErrorSource {
 public:
  struct Invalid { std::string message; };
  struct Trust { std::string message; };
  struct Integrity { std::string message; };
  using Value = std::variant<Invalid, JsonError, IoError, Trust, ZipError, Integrity>;
  enum class Kind { Invalid, Json, Io, Trust, Zip, Integrity };

  DistributionError(JsonError error) : value_(std::move(error)) {}
  DistributionError(IoError error) : value_(std::move(error)) {}
  DistributionError(ZipError error) : value_(std::move(error)) {}
  static DistributionError invalid(std::string_view message) { return DistributionError(Invalid{std::string(message)}); }
  static DistributionError trust(std::string message) { return DistributionError(Trust{std::move(message)}); }
  static DistributionError integrity(std::string message) { return DistributionError(Integrity{std::move(message)}); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const Value& value() const { return value_; }
  // The message of Invalid, Trust or Integrity; empty for the others.
  std::string_view message() const;

  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  template <class T>
  explicit DistributionError(T value) : value_(std::move(value)) {}
  Value value_;
};

// Builds Invalid from a copy of the message.
inline DistributionError distribution_error_invalid(std::string_view message) {
  return DistributionError::invalid(message);
}

// Success when `condition` holds, else Invalid with a copy of the message
// (the copy is made only on failure).
inline std::expected<void, DistributionError> ensure_metadata(bool condition, std::string_view message) {
  if (condition) return {};
  return std::unexpected(DistributionError::invalid(message));
}

inline std::string distribution_error_display(const DistributionError& error) { return error.display(); }

}  // namespace zoq::distribution
