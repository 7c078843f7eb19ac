// The registry counters of the support report: one row count per table, some
// restricted to one job state, read by one statement of scalar subqueries.
//
// Errors: StorageError (the statement, no row, or a column that does not
// decode as a 64-bit integer). Safe from any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <string_view>

#include "zoq/storage/pool.hpp"

namespace zoq::storage {

inline constexpr std::size_t kSupportCountTotal = 17;

// The counters' keys, in their report order.
extern const std::array<std::string_view, kSupportCountTotal> kSupportCountKeys;

struct SupportCounts {
  std::array<std::int64_t, kSupportCountTotal> values{};
  friend bool operator==(const SupportCounts&, const SupportCounts&) = default;
};

std::expected<SupportCounts, StorageError> storage_support_counts(Connection& connection);
// Borrows one pooled connection; blocks the calling thread.
std::expected<SupportCounts, StorageError> storage_support_counts(const Pool& pool);

}  // namespace zoq::storage
