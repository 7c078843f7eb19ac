#include "commands/install_command.hpp"

#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/release_commands.hpp"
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

// Empties the installation slot on every exit after it was taken.
class SlotRelease {
 public:
  explicit SlotRelease(const DistributionCancelState& state) : state_(state) {}
  ~SlotRelease() { state_.release(); }
  SlotRelease(const SlotRelease&) = delete;
  SlotRelease& operator=(const SlotRelease&) = delete;

 private:
  const DistributionCancelState& state_;
};

CommandReply cancelled() { return distribution_command_error(std::string(kDownloadCancelledText)); }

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

CommandReply install(CommandCall& call, ProgressSender* progress) {
  const CancelSignal signal;
  if (auto registered = call.distribution_state->register_installation(signal); !registered)
    return distribution_command_error(std::string(registered.error()));
  const SlotRelease slot(*call.distribution_state);

  // Frames the page can no longer take are dropped; the installation goes on.
  const dist::ProgressChannel channel = [progress](std::string frame) {
    return progress != nullptr && progress->send(std::move(frame));
  };
  const auto send = [&channel](const dist::InstallProgress& frame) {
    if (auto text = dist::install_progress_to_json(frame)) channel(std::move(*text));
  };

  std::optional<core::TrustedRepository> repository(ZOQ_TRY(open_named_repository(call)));
  const auto channel_name = static_cast<dist::Channel>(call.args.choice("channel").index);
  const auto release = ZOQ_TRY(dist::repository::read_verified_release(*repository, channel_name, call.args.text("release")));
  if (call.args.text("expectedSha256") != release.target.sha256)
    return distribution_command_error(std::string(kReleaseIdentityChangedText));
  const auto& components = call.args.text_list("components");
  const auto plan = ZOQ_TRY(dist::plan_release_installation(release.manifest, components));
  const std::uint64_t budget = call.args.unsigned_integer("maximumInstalledBytes");
  if (plan.installed_bytes > budget) return distribution_command_error(std::string(kBudgetExceededText));

  // Held shared until the engine is installed, so that exclusive store
  // maintenance cannot collect the profile's packages meanwhile.
  std::optional<LockFile> store_lock;
  if (const auto record = call.args.optional_record("profile")) {
    auto approved = read_approved_profile(*record);
    if (!approved) return CommandError(core::error_code_name(core::ErrorCode::invalid_input), approved.error());
    send({"profile", approved->id, 0, 0});
    dist::TransferOptions transfer;
    transfer.stop = dist::DownloadStop(signal.token());
    auto held = core::install_release_profile_packages(plan.components, approved->id, approved->fingerprint,
                                                       budget - plan.installed_bytes, call.application->paths,
                                                       *repository, release.manifest, transfer);
    if (signal.is_set()) return cancelled();
    if (!held) return CommandError(std::move(held).error());
    store_lock.emplace(std::move(*held));
  }

  const auto info = ZOQ_TRY(core::load_application_info(*call.application));
  const auto cache = ZOQ_TRY(dist::open_archive_cache(dist::archive_cache_directory(info.paths.data)));
  if (signal.is_set()) return cancelled();

  dist::ProgressState state{channel};
  auto archives = dist::download_release_archives_cancellable(state, *repository, cache, plan, signal.token());
  if (!archives) {
    if (archives.error().cancelled()) return cancelled();
    return CommandError(std::move(archives).error().take_error());
  }
  if (signal.is_set()) return cancelled();

  send({"publish", std::nullopt, 0, 0});
  auto created = core::install::create_installation_job(*call.application, release, components,
                                                        std::move(*archives), budget);
  if (created) {
    notify_native(call.app->notifier(), *call.lifecycle, "Installation completed",
                  "A managed ZOQ engine has been registered.");
  } else {
    notify_native(call.app->notifier(), *call.lifecycle, "Installation failed",
                  "Open Launcher to review the installation result.");
  }
  if (!created) return CommandError(std::move(created).error());
  auto result = install_result(*created);
  if (!result) return ShellFailure{result.error().display()};
  return std::move(*result);
}

}  // namespace

CommandReply distribution_install_command(CommandCall& call) {
  // Taken first so that the channel ends only after the operation closed.
  const std::unique_ptr<ProgressSender> progress = call.args.take_progress("progress");
  return with_operation(call, kInstallEngineLabel, [&] { return install(call, progress.get()); });
}

}  // namespace zoq::desktop
