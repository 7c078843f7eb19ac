#include "commands/install_command.hpp"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/release_commands.hpp"
#include "commands/repository_resolution.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/notifications.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/core/release_profiles/profile_install.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/progress_frames.hpp"
#include "zoq/distribution/archive/release_download.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::desktop {
namespace {

namespace dist = distribution;

// What an installation holds until its call is answered: the installation
// slot with its cancel signal, its lifecycle operation and the progress
// channel, released in that order. The slot goes before the operation, so
// that a new installation started once no operation is open is never
// refused as already active; the channel ends last.
struct InstallRun {
  CancelSignal signal;
  std::shared_ptr<DistributionCancelState> state;
  std::optional<LifecycleOperation> operation;
  std::unique_ptr<ProgressSender> progress;
  bool registered = false;

  InstallRun() = default;
  InstallRun(const InstallRun&) = delete;
  InstallRun& operator=(const InstallRun&) = delete;
  ~InstallRun() {
    if (registered) state->release();
    operation.reset();
    progress.reset();
  }
};

// The repository, the verified release, its archives in the cache and the
// store's shared lock when a profile's packages were installed. The
// repository's trust root provider.lock is held until the installation is
// published, so no other command acts on that root meanwhile; it goes last.
struct Downloaded {
  core::TrustedRepository repository;
  dist::repository::VerifiedRelease release;
  std::vector<dist::VerifiedArchive> archives;
  std::optional<LockFile> store_lock;
};

struct InstallArgs {
  std::shared_ptr<core::ApplicationState> application;
  RepositoryOpener opener;
  dist::Channel channel;
  std::string release;
  std::string expected_sha256;
  std::vector<std::string> components;
  std::uint64_t budget;
  std::optional<nlohmann::json> profile;
};

CommandError cancelled() { return distribution_command_error(std::string(kDownloadCancelledText)); }

// Paths that are not UTF-8 cannot be written: the frame's plain failure.
std::expected<nlohmann::ordered_json, JsonError> install_result(const core::install::CreatedInstallation& created) {
  std::string manifest;
  dist::serialize_installation_manifest(created.installed.manifest, manifest);
  nlohmann::ordered_json installation;
  installation["root"] = ZOQ_TRY(path_json_text(created.installed.root));
  installation["binary_dir"] = ZOQ_TRY(path_json_text(created.installed.binary_dir));
  installation["manifest"] = nlohmann::ordered_json::parse(manifest);
  nlohmann::ordered_json result;
  result["installation"] = std::move(installation);
  result["registry"] = storage::to_json(created.record);
  return result;
}

// Runs on the blocking pool: the open, the signed reads and the downloads all
// read the network.
std::expected<Downloaded, CommandError> download(const InstallArgs& args, const InstallRun& run) {
  const CancelSignal& signal = run.signal;
  ProgressSender* progress = run.progress.get();
  // Frames the page can no longer take are dropped; the installation goes on.
  const dist::ProgressChannel channel = [progress](std::string frame) {
    return progress != nullptr && progress->send(std::move(frame));
  };
  const auto send = [&channel](const dist::InstallProgress& frame) {
    if (auto text = dist::install_progress_to_json(frame)) channel(std::move(*text));
  };

  auto repository = ZOQ_TRY(args.opener());
  auto release = ZOQ_TRY(dist::repository::read_verified_release(repository, args.channel, args.release));
  if (args.expected_sha256 != release.target.sha256)
    return std::unexpected(distribution_command_error(std::string(kReleaseIdentityChangedText)));
  const auto plan = ZOQ_TRY(dist::plan_release_installation(release.manifest, args.components));
  if (plan.installed_bytes > args.budget)
    return std::unexpected(distribution_command_error(std::string(kBudgetExceededText)));

  // Held shared until the engine is installed, so that exclusive store
  // maintenance cannot collect the profile's packages meanwhile.
  std::optional<LockFile> store_lock;
  if (args.profile) {
    auto approved = read_approved_profile(*args.profile);
    if (!approved) return std::unexpected(CommandError(core::error_code_name(core::ErrorCode::invalid_input), approved.error()));
    send({"profile", approved->id, 0, 0});
    dist::TransferOptions transfer;
    transfer.stop = dist::DownloadStop(signal.token());
    auto held = core::install_release_profile_packages(plan.components, approved->id, approved->fingerprint,
                                                       args.budget - plan.installed_bytes, args.application->paths,
                                                       repository, release.manifest, transfer);
    if (signal.is_set()) return std::unexpected(cancelled());
    if (!held) return std::unexpected(CommandError(std::move(held).error()));
    store_lock.emplace(std::move(*held));
  }

  const auto info = ZOQ_TRY(core::load_application_info(*args.application));
  const auto cache = ZOQ_TRY(dist::open_archive_cache(dist::archive_cache_directory(info.paths.data)));
  if (signal.is_set()) return std::unexpected(cancelled());

  dist::ProgressState state{channel};
  auto archives = dist::download_release_archives_cancellable(state, repository, cache, plan, signal.token());
  if (!archives) {
    if (archives.error().cancelled()) return std::unexpected(cancelled());
    return std::unexpected(CommandError(std::move(archives).error().take_error()));
  }
  if (signal.is_set()) return std::unexpected(cancelled());
  send({"publish", std::nullopt, 0, 0});
  return Downloaded{std::move(repository), std::move(release), std::move(*archives), std::move(store_lock)};
}

// On a command worker, once the archives are in the cache.
CommandReply publish(const InstallArgs& args, AppHandle& app, const Lifecycle& lifecycle, Downloaded downloaded) {
  auto created = core::install::create_installation_job(*args.application, downloaded.release, args.components,
                                                        std::move(downloaded.archives), args.budget);
  if (created) {
    notify_native(app.notifier(), lifecycle, "Installation completed", "A managed ZOQ engine has been registered.");
  } else {
    notify_native(app.notifier(), lifecycle, "Installation failed", "Open Launcher to review the installation result.");
  }
  if (!created) return CommandError(std::move(created).error());
  auto result = install_result(*created);
  if (!result) return ShellFailure{result.error().display()};
  return std::move(*result);
}

CommandReply install(CommandCall& call, LifecycleOperation operation, std::unique_ptr<ProgressSender> progress) {
  auto run = std::make_shared<InstallRun>();
  run->state = call.distribution_state;
  run->operation.emplace(std::move(operation));
  run->progress = std::move(progress);
  call.answer.hold(run);
  if (auto registered = run->state->register_installation(run->signal); !registered)
    return distribution_command_error(std::string(registered.error()));
  run->registered = true;

  auto opener = ZOQ_TRY(named_repository_opener(call));
  auto args = std::make_shared<const InstallArgs>(InstallArgs{
      call.application, std::move(opener), static_cast<dist::Channel>(call.args.choice("channel").index),
      call.args.text("release"), call.args.text("expectedSha256"), call.args.text_list("components"),
      call.args.unsigned_integer("maximumInstalledBytes"), call.args.optional_record("profile")});
  then_after_blocking(call.answer, [args, run] { return download(*args, *run); },
                      [args, app = call.app, lifecycle = call.lifecycle](auto outcome) -> CommandReply {
                        auto downloaded = ZOQ_TRY(joined(std::move(outcome)));
                        return publish(*args, *app, *lifecycle, std::move(downloaded));
                      });
  return CommandReply::deferred();
}

}  // namespace

CommandReply distribution_install_command(CommandCall& call) {
  // The installation holds its own operation rather than the frame's, so
  // that the operation closes only after the slot is free.
  auto progress = call.args.take_progress("progress");
  auto operation = call.lifecycle->open_operation(kInstallEngineLabel);
  if (!operation) return CommandError(operation.error());
  return install(call, std::move(*operation), std::move(progress));
}

}  // namespace zoq::desktop
