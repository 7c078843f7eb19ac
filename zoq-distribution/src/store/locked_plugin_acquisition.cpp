/*
 * Turns a plugin lock into the store paths of its packages for one build, in the order of the
 * lock's artifacts. Each artifact is first looked up and verified in the store; when that gives no
 * usable object, its document and archive are fetched from the repository and installed.
 * Verification and installation run on the blocking pool or on the calling thread, and the stop is
 * polled between the steps. The first failure ends the run without a list, and installs already
 * made are not undone.
 */
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"

#include <optional>
#include <string>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/in_place_task.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/repository/request_stop.hpp"
#include "zoq/distribution/store/plugin_object_install.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::distribution {

namespace {

// The first compatible resolution in lock order wins. The result points into `lock`, and is null
// when none fits.
const PluginResolution* resolution_for(const PluginLock& lock, const BuildManifest& build) {
  for (const auto& resolution : lock.resolutions) {
    if (check_native_compatibility(resolution.native, build)) return &resolution;
  }
  return nullptr;
}

// Points into `resolution`; null means that the lock lists an artifact whose plugin it does not
// contain.
const LockedPlugin* owning_plugin(const PluginResolution& resolution, const LockedArtifact& artifact) {
  for (const auto& plugin : resolution.plugins) {
    if (plugin.id == artifact.plugin) return &plugin;
  }
  return nullptr;
}

// What a pool task hands back: the object, nothing, or the error. (Not a
// nested expected, which clang cannot instantiate.)
struct PoolOutcome {
  // At most one of the two is set. Both empty means that the search ran without error and found no
  // object.
  std::optional<std::filesystem::path> object;
  std::optional<DistributionError> error;
};

// The value of `Result` only has to convert to an optional path, so an empty search result passes
// through as an outcome with neither field set.
template <class Result>
PoolOutcome outcome_of(Result result) {
  if (!result) return {std::nullopt, std::move(result).error()};
  return {std::move(*result), std::nullopt};
}

// `work` on the blocking pool, awaited; or, for a caller that is itself a
// pool task, on its own thread, an escaping exception reported as the pool
// would report it.
template <class Work>
std::expected<PoolOutcome, TaskFailure> on_pool(bool in_place, Work work) {
  // get() blocks this thread until the task is done. A pool task waiting here could occupy the
  // very thread the new task needs, which is why such callers pass in_place.
  if (!in_place) return run_blocking(std::move(work)).get();
  return run_in_place(work);
}

std::expected<PoolOutcome, TaskFailure> find_on_pool(const PackageStore& store, const LockedArtifact& selection,
                                                     const PluginVersion& version, const BuildManifest& build,
                                                     bool in_place) {
  // The captures are copies, so the task owns its inputs and does not lean on the caller's
  // references.
  return on_pool(in_place, [store, selection, version, build] {
    return outcome_of(store_find_verified_plugin_object(store, selection, version, build));
  });
}

std::expected<PoolOutcome, TaskFailure> install_on_pool(const PackageStore& store, VerifiedPluginPackage package,
                                                        VerifiedArchive archive, const BuildManifest& build,
                                                        bool repair, const ObjectInstallOptions& options,
                                                        bool in_place) {
  // `mutable` lets the body move the archive out of the capture. Left there, it would live as long
  // as the closure, which may outlast the call.
  return on_pool(in_place, [store, package = std::move(package), archive = std::move(archive), build, repair,
                            options]() mutable {
    auto installed = outcome_of(store_install_plugin_package(store, package, archive, build, repair, options));
    // The archive's hold on the cache ends with the install, before
    // the caller sees the result.
    VerifiedArchive released = std::move(archive);
    return installed;
  });
}

}  // namespace

std::expected<std::vector<std::filesystem::path>, DownloadError> acquire_locked_plugin_packages_cancellable(
    const PackageStore& store, const PluginLock& lock, const BuildManifest& build,
    const repository::TrustedRepository* repository, const ArchiveCache& cache, bool repair,
    const AcquisitionOptions& options) {
  const DownloadStop& stop = options.transfer.stop;
  // `held` lives until the function returns, so the lock spans every search and install of the
  // run.
  auto held = open_store_maintenance_lock(store, false);
  if (!held) return std::unexpected(DownloadError(std::move(held).error()));
  const PluginResolution* resolution = resolution_for(lock, build);
  if (resolution == nullptr)
    return std::unexpected(DownloadError(DistributionError::invalid("plugin lock has no resolution for the selected Engine build")));
  std::vector<std::filesystem::path> objects;
  objects.reserve(resolution->artifacts.size());
  for (const auto& artifact : resolution->artifacts) {
    const LockedPlugin* plugin = owning_plugin(*resolution, artifact);
    if (plugin == nullptr) return std::unexpected(DownloadError(DistributionError::invalid("locked artifact has no owning plugin")));
    if (stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    auto found = find_on_pool(store, artifact, plugin->version, build, options.in_place);
    // Two layers can fail: this one is the task itself breaking down, while found->error further
    // down is the verdict of the verification.
    if (!found)
      return std::unexpected(DownloadError(DistributionError::invalid("package verification task failed: " + found.error().display())));
    // Polled again because verification can take long; a stop outranks its result, even a found
    // object.
    if (stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    if (found->object) {
      objects.push_back(std::move(*found->object));
      continue;
    }
    // With repair on, an object that failed verification is treated like an absent one and fetched
    // again. An absent object gets this far whatever `repair` says.
    if (found->error && !repair) return std::unexpected(DownloadError(std::move(*found->error)));
    // A null repository is acceptable as long as every object is found in the store; it fails only
    // once something must be fetched.
    if (repository == nullptr) {
      return std::unexpected(DownloadError(DistributionError::invalid(
          "offline store cannot restore or repair " + artifact.artifact + "; reconnect to its authenticated repository")));
    }
    auto package = [&] {
      // A stalled document read answers the stop as promptly as a transfer.
      const repository::RequestStopScope scope([&stop] { return stop.requested(); });
      return read_locked_plugin_artifact(*repository, artifact, plugin->version);
    }();
    // A stop can surface as a failed read, so it is asked about first and the caller sees
    // Cancelled instead of the read's error.
    if (!package && stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    if (!package) return std::unexpected(DownloadError(std::move(package).error()));
    // Checked before the transfer, so that no archive is downloaded for a build it does not suit.
    if (auto suits = check_artifact_compatibility(package->artifact, package->manifest, build); !suits)
      return std::unexpected(DownloadError(std::move(suits).error()));
    if (stop.requested()) return std::unexpected(DownloadError(Cancelled{}));
    auto archive = transfer_signed_archive(*repository, cache, package->artifact.archive.target,
                                           [](std::uint64_t, std::uint64_t) {}, options.transfer);
    // The transfer already reports a DownloadError, so it is passed on without wrapping.
    if (!archive) return std::unexpected(std::move(archive).error());
    auto installed =
        install_on_pool(store, std::move(*package), std::move(*archive), build, repair, options.install, options.in_place);
    if (!installed)
      return std::unexpected(DownloadError(DistributionError::invalid("package staging task failed: " + installed.error().display())));
    if (installed->error) return std::unexpected(DownloadError(std::move(*installed->error)));
    // The stop is not polled between install and here. One that arrives during the last install
    // therefore still yields the complete list.
    objects.push_back(std::move(*installed->object));
  }
  return objects;
}

std::expected<std::vector<std::filesystem::path>, DistributionError> acquire_locked_plugin_packages(
    const PackageStore& store, const PluginLock& lock, const BuildManifest& build,
    const repository::TrustedRepository* repository, const ArchiveCache& cache, bool repair,
    const AcquisitionOptions& options) {
  // Works on a copy, so the caller's options keep their stop while this run gets a default one in
  // its place. The error is then handed back as a plain DistributionError.
  AcquisitionOptions unstoppable = options;
  unstoppable.transfer.stop = DownloadStop();
  auto acquired = acquire_locked_plugin_packages_cancellable(store, lock, build, repository, cache, repair, unstoppable);
  if (!acquired) return std::unexpected(std::move(acquired).error().take_error());
  return std::move(*acquired);
}

}  // namespace zoq::distribution
