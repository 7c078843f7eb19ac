/*
 * Finds, reads and writes the inventory records that tie a package digest to its object directory.
 * Reads check the digest's form before it becomes part of a file name, then bound the size and
 * check the directory the record names. A missing record is an empty result and not an error.
 * Writes go to a new file that is published as the last step.
 */
#include "zoq/distribution/store/inventory_record.hpp"

#include "zoq/base/piecewise_file.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/object_install_options.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_files.hpp"

namespace zoq::distribution {

std::string installed_object_json(const InstalledObject& record) { return write_compact_json(record); }

namespace {

// The record stores only the suffix of the directory name. For digest D and suffix "x1" the name
// tested is "D-x1", and it must parse as an object name before the suffix is used in a path.
std::expected<InstalledObject, DistributionError> parse_record(const std::string& bytes, std::string_view digest) {
  InstalledObject record = ZOQ_TRY(parse_bounded_installed_object(bytes, kInstalledObjectLimit));
  std::string name(digest);
  name += '-';
  name += record.directory.unchecked_text();
  if (!parse_object_directory_name(name)) {
    return std::unexpected(DistributionError::invalid("invalid package store object identity"));
  }
  return record;
}

}  // namespace

std::expected<std::optional<InstalledObject>, DistributionError> store_find_installed_object(const PackageStore& store,
                                                                                             std::string_view digest) {
  CheckedDirectories checked;
  return store_find_installed_object(store, digest, checked);
}

std::expected<std::optional<InstalledObject>, DistributionError> store_find_installed_object(
    const PackageStore& store, std::string_view digest, CheckedDirectories& checked) {
  if (!is_package_digest(digest)) return std::unexpected(DistributionError::invalid("invalid package digest"));
  const std::filesystem::path path = store_record_path(store, digest);
  // Looks at the entry itself without following links, so a dangling link still counts as present
  // and goes on to the read below.
  const auto found = ZOQ_TRY(metadata_no_follow(path));
  if (!found) return std::optional<InstalledObject>{};
  const std::string bytes = ZOQ_TRY(read_metadata_file(path, kInstalledObjectLimit, checked));
  InstalledObject record = ZOQ_TRY(parse_record(bytes, digest));
  // Followed on purpose: whether the object is sound is for the checks that use it.
  if (!file_type(store_object_path(store, digest, record.directory.unchecked_text()), LinkRule::Follow)) {
    return std::optional<InstalledObject>{};
  }
  return std::optional<InstalledObject>(std::move(record));
}

// Works below an already checked inventory directory. Unlike store_find_installed_object it does
// not look for the object, so a returned record does not prove that the object exists.
std::expected<std::optional<InstalledObject>, DistributionError> read_installed_object_record(
    const CheckedDirectory& inventory, std::string_view digest) {
  if (!is_package_digest(digest)) return std::unexpected(DistributionError::invalid("invalid package digest"));
  const std::string name = std::string(digest) + ".json";
  const auto bytes = ZOQ_TRY(read_metadata_file_if_present(inventory, name, kInstalledObjectLimit));
  if (!bytes) return std::optional<InstalledObject>{};
  std::optional<InstalledObject> record = ZOQ_TRY(parse_record(*bytes, digest));
  return record;
}

std::expected<bool, DistributionError> store_has_authenticated_object(const PackageStore& store,
                                                                      std::string_view digest) {
  const auto record = ZOQ_TRY(store_find_installed_object(store, digest));
  // True only if the object exists and at least one repository is recorded for it. A record
  // without receipts gives false here, while store_verify_content_object treats it as an error.
  return record && !record->repositories.empty();
}

// Writes the whole record, so a caller that adds a repository must pass the earlier ones too or
// they are lost.
std::expected<void, DistributionError> store_write_inventory_record(const PackageStore& store, std::string_view digest,
                                                                    const InstalledObject& record) {
  PiecewiseFile file = ZOQ_TRY(PiecewiseFile::create(store_record_path(store, digest)));
  // Writing the record's bytes is the serialiser's step; the rest is I/O.
  if (auto written = file.write(installed_object_json(record)); !written)
    return std::unexpected(DistributionError(JsonError(written.error().display())));
  // Publishing consumes the file, so it must come after the last write. The callback gives tests a
  // named point within this step.
  ZOQ_TRY(std::move(file).publish([] { reach_test_point(kStoreRecordStagedPoint); }));
  return {};
}

}  // namespace zoq::distribution
