/*
 * Lists a quarantined tree as a map from relative path to whether the entry is a directory, and
 * converts that map to and from the JSON text of the purge journal. A tree with links, mount
 * points, non-Unicode names or too many entries gives an error and no partial map.
 */
#include "zoq/core/maintenance/quarantine_inventory.hpp"

#include <nlohmann/json.hpp>

#include "zoq/base/directory_tree.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/utf8.hpp"

namespace zoq::core::maintenance {

bool ComponentOrder::operator()(const std::string& a, const std::string& b) const {
  // Equal paths must compare as false, as ordered containers require, hence the strict test.
  return compare_path_components(a, b) < 0;
}

std::expected<QuarantineInventory, RemovalError> inventory_quarantine_tree(const std::filesystem::path& quarantine,
                                                                           std::uint64_t entry_limit) {
  QuarantineInventory inventory;
  std::uint64_t count = 0;
  // The callback can only tell the walk to go on or stop, so the reason for stopping is kept here
  // and read after the walk.
  std::optional<RemovalError> refusal;
  auto walked = walk_directory_tree(quarantine, [&](std::string_view relative, NodeKind kind) {
    // The entry is counted before the test, so a tree of exactly entry_limit entries passes: with
    // a limit of 2, the third entry makes 3 > 2 and stops the walk.
    if (++count > entry_limit || kind == NodeKind::Link) {
      refusal = RemovalError::blocked("unsafe or excessive quarantine tree");
    } else if (kind == NodeKind::MountPoint) {
      refusal = RemovalError::blocked("reparse point in quarantine");
    } else if (!is_valid_utf8(relative)) {
      refusal = RemovalError::blocked("non-Unicode quarantine path");
    } else {
      inventory.emplace(std::string(relative), kind == NodeKind::Directory);
      return true;
    }
    return false;
  });
  if (!walked) return std::unexpected(RemovalError(std::move(walked).error()));
  if (refusal) return std::unexpected(std::move(*refusal));
  return inventory;
}

std::string write_purge_journal(const QuarantineInventory& inventory) {
  // Written member by member: an ordered JSON object looks each key up
  // linearly, which a million entries cannot afford.
  std::string journal = "{";
  for (const auto& [path, is_directory] : inventory) {
    // The text starts as a single brace, so a size above 1 means a member is already there and
    // needs a comma after it.
    if (journal.size() > 1) journal += ',';
    // Dumping the path as a JSON value quotes and escapes it. By default this throws on invalid
    // UTF-8, which the inventory walk has refused.
    journal += nlohmann::json(path).dump();
    journal += is_directory ? ":true" : ":false";
  }
  journal += '}';
  return journal;
}

std::expected<QuarantineInventory, JsonError> read_purge_journal(std::string_view text) {
  nlohmann::json journal;
  try {
    journal = nlohmann::json::parse(text);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError(e.what()));
  }
  if (!journal.is_object()) return std::unexpected(JsonError("purge journal is not an object"));
  QuarantineInventory inventory;
  for (const auto& [path, is_directory] : journal.items()) {
    if (!is_directory.is_boolean()) return std::unexpected(JsonError("purge journal entry is not a boolean"));
    inventory.emplace(path, is_directory.get<bool>());
  }
  return inventory;
}

}  // namespace zoq::core::maintenance
