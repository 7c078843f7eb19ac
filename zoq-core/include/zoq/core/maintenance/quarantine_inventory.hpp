// The inventory of a quarantined tree and the purge journal written from it.
//
// The inventory maps every entry below the quarantine (not the quarantine
// itself), by its relative path with "/" between components, to whether it is
// a directory; keys are ordered component by component ("a/b" before "a-b").
// The purge journal is that map as one compact JSON object, members in key
// order with the literal true or false: {"a":true,"a/b.txt":false}.
//
// Blocking (the walk); plain values otherwise; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "zoq/base/json_error.hpp"
#include "zoq/core/removal_error.hpp"

namespace zoq::core::maintenance {

struct ComponentOrder {
  bool operator()(const std::string& a, const std::string& b) const;
};
using QuarantineInventory = std::map<std::string, bool, ComponentOrder>;

inline constexpr std::uint64_t kMaximumQuarantineEntries = 1'000'000;

// Walks the quarantine without following links or entering mount points.
// Errors: Io (listing, metadata), Blocked "unsafe or excessive quarantine
// tree" (more than `entry_limit` entries, or any link), "reparse point in
// quarantine" (a mount point), "non-Unicode quarantine path".
std::expected<QuarantineInventory, RemovalError> inventory_quarantine_tree(
    const std::filesystem::path& quarantine, std::uint64_t entry_limit = kMaximumQuarantineEntries);

std::string write_purge_journal(const QuarantineInventory& inventory);
// The map of a journal text; anything but an object of booleans is a JsonError.
std::expected<QuarantineInventory, JsonError> read_purge_journal(std::string_view text);

}  // namespace zoq::core::maintenance
