// One comparable text for a distribution result in table tests: "ok", or the
// error's display text, so a case names the exact message it expects.
#pragma once

#include <expected>
#include <string>

#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::testing {

template <class T>
std::string outcome(const std::expected<T, distribution::DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

// The same for a download that can be cancelled: "cancelled" when it was.
template <class T>
std::string outcome(const std::expected<T, distribution::DownloadError>& result) {
  return result ? "ok" : result.error().display();
}

}  // namespace zoq::testing
