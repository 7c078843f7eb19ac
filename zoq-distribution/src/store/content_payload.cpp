/*
 * Makes sure a content package is installed and returns its project directory. An object already
 * recorded for the package's repository is returned straight away; otherwise the signed archive is
 * transferred and a task installs it, in place or on the blocking pool. The maintenance lock is
 * taken first and passes into that task, so it covers the lookup, the transfer and the install.
 */
#include "zoq/distribution/store/content_payload.hpp"

#include <algorithm>
#include <optional>
#include <string>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/in_place_task.hpp"
#include "zoq/distribution/store/content_object_install.hpp"
#include "zoq/distribution/store/inventory_record.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

std::expected<std::filesystem::path, DownloadError> store_fetch_content_payload_cancellable(
    const PackageStore& store, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    VerifiedContentPackage package, const ContentPayloadOptions& options) {
  auto held = open_store_maintenance_lock(store, false);
  if (!held) return std::unexpected(DownloadError(std::move(held).error()));
  const std::string digest = package.manifest.sha256;
  auto installed = store_verify_content_object(store, digest);
  if (!installed) return std::unexpected(DownloadError(std::move(installed).error()));
  if (*installed) {
    auto record = store_find_installed_object(store, digest);
    if (!record) return std::unexpected(DownloadError(std::move(record).error()));
    if (!*record) return std::unexpected(DownloadError(DistributionError::invalid("missing content receipt")));
    // An object known only from other repositories does not end the call. The archive is still
    // transferred from this one, and the install then adds the receipt to the existing object.
    const auto& receipts = (*record)->repositories;
    if (std::find(receipts.begin(), receipts.end(), package.repository) != receipts.end())
      return std::move((*installed)->project);
  }
  // The stop is tested after the lookup, so content that is already installed is returned even if
  // a stop was requested.
  if (options.transfer.stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
  auto archive = transfer_signed_archive(repository, cache, package.content.archive.target,
                                         [](std::uint64_t, std::uint64_t) {}, options.transfer);
  if (!archive) return std::unexpected(std::move(archive).error());
  // From here the task owns the store lock and the archive: the install
  // closes the lock when it ends, and the archive goes with the task.
  // The project directory or the install's error (not a nested expected,
  // which clang cannot instantiate).
  struct Installed {
    // The task sets just one of the two members, and the code after it relies on that.
    std::optional<std::filesystem::path> project;
    std::optional<DistributionError> error;
  };
  // Store and install options are copied and the rest is moved in, so the closure does not depend
  // on this frame. It gives its lock away when called and can therefore run only once.
  auto task = [store, package = std::move(package), archive = std::move(*archive), lock = std::move(*held),
               install = options.install]() mutable {
    auto result = store_install_content_package(store, package, archive, std::move(lock), install);
    // Moving the archive to a local ends its life with the call. Run in place, the closure itself
    // lives on until the outer function returns.
    VerifiedArchive released = std::move(archive);
    if (!result) return Installed{std::nullopt, std::move(result).error()};
    return Installed{std::move(*result), std::nullopt};
  };
  auto outcome = options.in_place ? run_in_place(task) : run_blocking(std::move(task)).get();
  // An empty outcome means the task itself failed; an install that ran and was refused arrives in
  // `error` below.
  if (!outcome)
    return std::unexpected(DownloadError(DistributionError::invalid("content staging task failed: " + outcome.error().display())));
  if (outcome->error) return std::unexpected(DownloadError(std::move(*outcome->error)));
  return std::move(*outcome->project);
}

std::expected<std::filesystem::path, DistributionError> store_fetch_content_payload(
    const PackageStore& store, const repository::TrustedRepository& repository, const ArchiveCache& cache,
    VerifiedContentPackage package, const ContentPayloadOptions& options) {
  ContentPayloadOptions unstoppable = options;
  // A fresh stop replaces the caller's, so a stop requested through the original options has no
  // effect here. That is why the error can be reduced to a DistributionError.
  unstoppable.transfer.stop = DownloadStop();
  auto fetched = store_fetch_content_payload_cancellable(store, repository, cache, std::move(package), unstoppable);
  if (!fetched) return std::unexpected(std::move(fetched).error().take_error());
  return std::move(*fetched);
}

}  // namespace zoq::distribution
