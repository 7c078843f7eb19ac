#include "object_commit.hpp"

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/package_digest.hpp"

namespace zoq::distribution::store_detail {

std::expected<void, DistributionError> require_room(const PackageStore& store, std::span<const FileEntry> inventory,
                                                    const ObjectInstallOptions& options, std::string_view no_room) {
  const std::uint64_t needed = ZOQ_TRY(sum_package_sizes(inventory));
  const std::uint64_t free =
      ZOQ_TRY(options.free_space ? options.free_space(store.objects()) : free_bytes_for_user(store.objects()));
  return ensure_metadata(free >= needed, no_room);
}

std::expected<std::string, DistributionError> new_object_name(std::string_view digest,
                                                              const ObjectInstallOptions& options) {
  const Uuid uuid = ZOQ_TRY(options.new_uuid ? options.new_uuid() : random_uuid_v4());
  std::string name(digest);
  name += '-';
  name += format_uuid(uuid);
  return name;
}

void reach(const ObjectInstallOptions& options, std::string_view point) {
  if (options.reached) options.reached(point);
  reach_test_point(point);
}

std::expected<void, DistributionError> commit_stage(const PackageStore& store, StageDirectory& stage,
                                                    const FileSystemFlush& flush, std::string_view name,
                                                    const ObjectInstallOptions& options) {
  // Every file and name of the stage must be on disk before the object can
  // appear under its final name: one flush of the file system instead of
  // one per directory.
  ZOQ_TRY(flush.run());
  // Once renamed, the object is published: nothing after the rename may turn
  // the commit into a failure.
  ZOQ_TRY(rename_into_place_without_replacing(stage.path(), store.objects() / std::string(name)));
  stage.release();
  reach(options, kStoreCommittedPoint);
  return {};
}

std::expected<void, DistributionError> record_object(const PackageStore& store, std::string_view digest,
                                                     const std::optional<InstalledObject>& previous,
                                                     std::string_view directory, const std::string& repository) {
  InstalledObject record;
  if (previous) record.repositories = previous->repositories;
  record.repositories.insert(repository);
  record.directory = RawPath(std::string(directory));
  return store_write_inventory_record(store, digest, record);
}

}  // namespace zoq::distribution::store_detail
