// DownloadError: how a download that can be abandoned ends when it does not
// succeed: a DistributionError, or Cancelled (the caller's stop signal won).
//
// Cancellation is cooperative: a transfer checks its stop token before every
// file step and network chunk and during its retry pause, and its requests
// watch it while they wait for the network (repository/request_stop.hpp). The Cancelled path
// closes every file and lock handle it holds and keeps the ".partial" bytes.
// A signal whose every source has gone counts as a cancel too (its sender is
// gone), for callers that pass a token at all.
#pragma once

#include <chrono>
#include <optional>
#include <stop_token>
#include <variant>

#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

struct Cancelled {};

class DownloadError {
 public:
  DownloadError(DistributionError error) : value_(std::move(error)) {}
  DownloadError(IoError error) : value_(DistributionError(std::move(error))) {}
  DownloadError(Cancelled) : value_(Cancelled{}) {}

  bool cancelled() const { return std::holds_alternative<Cancelled>(value_); }
  // The error of a download that was not cancelled.
  const DistributionError& error() const { return std::get<DistributionError>(value_); }
  DistributionError take_error() && { return std::get<DistributionError>(std::move(value_)); }
  // The error's display, or "cancelled".
  std::string display() const { return cancelled() ? std::string("cancelled") : error().display(); }

 private:
  std::variant<DistributionError, Cancelled> value_;
};

// The stop side of a download; an absent token never cancels.
class DownloadStop {
 public:
  DownloadStop() = default;
  explicit DownloadStop(std::stop_token token) : token_(std::move(token)) {}

  bool requested() const { return token_ && (token_->stop_requested() || !token_->stop_possible()); }
  // Sleeps for `pause` unless a stop comes first; true when it did.
  bool wait(std::chrono::milliseconds pause) const;

 private:
  std::optional<std::stop_token> token_;
};

}  // namespace zoq::distribution
