/*
 * Tries to take the lease on an object's lease file, given by path or by name in an open
 * directory. Each form first asks whether the file is there, then requires a regular file, and
 * only then tries the lease.
 */
#include "zoq/distribution/store/object_lease.hpp"

#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/store/local_path_check.hpp"

namespace zoq::distribution {

std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const std::filesystem::path& path) {
  CheckedDirectories checked;
  return try_take_object_lease(path, checked);
}

std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const std::filesystem::path& path,
                                                                                CheckedDirectories& checked) {
  // Absence is settled first and gives an empty result; check_local_path would report it as an
  // error.
  const auto present = ZOQ_TRY(metadata_no_follow(path));
  if (!present) return std::optional<FileLease>{};
  ZOQ_TRY(check_local_path(path, false, checked));
  return ZOQ_TRY(try_take_file_lease(path));
}

std::expected<std::optional<FileLease>, DistributionError> try_take_object_lease(const CheckedDirectory& leases,
                                                                                std::string_view name) {
  const bool present = ZOQ_TRY(leases.check_if_present(name, false));
  if (!present) return std::optional<FileLease>{};
  const std::string relative(name);
  // A name with a slash goes by full path, a single name through the open directory.
  if (relative.find('/') != std::string::npos) return ZOQ_TRY(try_take_file_lease(leases.path() / relative));
  return ZOQ_TRY(try_take_file_lease(leases.directory(), relative.c_str()));
}

}  // namespace zoq::distribution
