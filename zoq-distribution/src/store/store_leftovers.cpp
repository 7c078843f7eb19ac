/*
 * Clears what unfinished work leaves in the store: stage directories, stale temporary files of the
 * inventory, and lease files whose object is gone. Stages and leases are picked by the form of
 * their names, so other entries in those directories stay. The lock parameter is not read; it
 * makes the caller show that it holds one.
 */
#include "zoq/distribution/store/store_leftovers.hpp"

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/object_lease.hpp"

namespace zoq::distribution {

namespace {

constexpr std::size_t kRandomLength = 6;

bool is_alphanumeric(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// The length must match exactly: with a prefix of 7 characters only names of 13 can pass, so a
// longer name that merely starts the same way is kept.
bool has_random_suffix(std::string_view name, std::string_view prefix) {
  if (name.size() != prefix.size() + kRandomLength || !name.starts_with(prefix)) return false;
  for (const char c : name.substr(prefix.size()))
    if (!is_alphanumeric(c)) return false;
  return true;
}

// Links are not followed, so a dangling link still counts as existing.
std::expected<bool, DistributionError> exists_no_follow(const std::filesystem::path& path) {
  const auto found = ZOQ_TRY(metadata_no_follow(path));
  return found.has_value();
}

}  // namespace

bool is_store_stage_name(std::string_view name) {
  return has_random_suffix(name, kPluginStagePrefix) || has_random_suffix(name, kContentStagePrefix);
}

std::expected<void, DistributionError> store_remove_leftovers(const PackageStore& store, const LockFile&) {
  bool removed_stage = false;
  const std::vector<DirectoryEntry> objects = ZOQ_TRY(list_directory(store.objects()));
  for (const DirectoryEntry& entry : objects) {
    if (!is_store_stage_name(entry.name)) continue;
    ZOQ_TRY(remove_tree(store.objects() / entry.name));
    removed_stage = true;
  }
  // One sync after the loop covers all the removals.
  if (removed_stage) ZOQ_TRY(sync_directory(store.objects()));
  ZOQ_TRY(remove_stale_temporary_files(store.inventory()));

  bool removed_lease = false;
  const std::vector<DirectoryEntry> leases = ZOQ_TRY(list_directory(store.leases()));
  for (const DirectoryEntry& entry : leases) {
    if (!parse_object_directory_name(entry.name)) continue;
    const bool stored = ZOQ_TRY(exists_no_follow(store.objects() / entry.name));
    if (stored) continue;
    // An object in the trash still keeps its lease.
    const bool trashed = ZOQ_TRY(exists_no_follow(store.trash() / entry.name));
    if (trashed) continue;
    const std::filesystem::path path = store.leases() / entry.name;
    auto lease = ZOQ_TRY(try_take_object_lease(path));
    // No lease obtained means it is still in use, so its file stays.
    if (!lease) continue;
    lease.reset();
    ZOQ_TRY(remove_file(path));
    removed_lease = true;
  }
  if (removed_lease) ZOQ_TRY(sync_directory(store.leases()));
  return {};
}

}  // namespace zoq::distribution
