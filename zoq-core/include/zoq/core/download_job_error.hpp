// The download-job module's error.
//
// Conventions: a transparent variant shows the wrapped error's text and
// exposes the wrapped error's own cause; a prefixed variant shows the prefix
// and the wrapped text and exposes the wrapped value as its cause; a text
// variant shows the text and has no cause. Each type converts implicitly from
// the errors it wraps (the conversion ZOQ_TRY uses), one per wrapped type.
#pragma once

#include <string>
#include <variant>

#include "zoq/base/io_error.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/core/engine_error.hpp"

namespace zoq::core {

class DownloadJobError final : public ErrorSource {
 public:
  using Value = std::variant<IoError, StorageError, JsonError, DistributionError, InvalidText>;

  DownloadJobError(IoError e) : value_(std::move(e)) {}
  DownloadJobError(StorageError e) : value_(std::move(e)) {}
  DownloadJobError(JsonError e) : value_(std::move(e)) {}
  DownloadJobError(DistributionError e) : value_(std::move(e)) {}
  static DownloadJobError invalid(std::string text) { return DownloadJobError(Value(InvalidText{std::move(text)})); }

  const Value& value() const { return value_; }
  std::string display() const override;
  std::string debug() const override;
  const ErrorSource* cause() const override;

 private:
  explicit DownloadJobError(Value v) : value_(std::move(v)) {}
  Value value_;
};

}  // namespace zoq::core
