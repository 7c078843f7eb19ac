#include "commands/updater_commands.hpp"

#include "lifecycle/lifecycle.hpp"
#include "updater/publisher_body.hpp"
#include "updater/update_package.hpp"
#include "updater/update_state.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"

namespace zoq::desktop {

namespace {

namespace repo = distribution::repository;

std::expected<std::shared_ptr<repo::HttpClient>, CommandError> publisher_client(const PublisherConfig& publisher,
                                                                               const char* failure) {
  repo::HttpsClientOptions options;
  options.ca_file = publisher.ca_file;
  auto client = repo::build_publisher_client(std::move(options));
  if (!client) return std::unexpected(launcher_update_command_error(failure));
  return *client;
}

CommandReply provisioned_check(const UpdateState& state, const PublisherConfig& publisher) {
  const auto client = ZOQ_TRY(publisher_client(publisher, kPublisherCheckFailed));
  auto response = repo::https_get(client, publisher.endpoint);
  if (!response) return launcher_update_command_error(kPublisherCheckFailed);
  if ((*response)->status() == 204) return CommandReply::null();
  auto body = read_bounded_publisher_body(**response, kUpdateMetadataBound, nullptr);
  if (!body) return launcher_update_command_error(body.error());
  if (nlohmann::json::parse(*body, nullptr, false).is_discarded())
    return launcher_update_command_error(kInvalidPublisherMetadata);
  if (!publisher_key_usable(publisher.public_key)) return launcher_update_command_error(kPublisherKeyMissing);
  auto announced = announced_update(*body, ZOQ_VERSION);
  if (!announced) return launcher_update_command_error(announced.error());
  if (!*announced) return CommandReply::null();
  const std::string version = (*announced)->version;
  if (!state.store(std::move(**announced))) return update_state_poisoned_error(PoisonedLock{});
  return update_announcement_to_json(version);
}

CommandReply provisioned_apply(CommandCall& call, const PublisherConfig& publisher, LifecycleOperation operation) {
  const UpdateState& state = *call.update_state;
  // Only the version the user was shown and confirmed may be installed.
  auto taken = state.take_if(call.args.text("version"));
  if (!taken) return update_state_poisoned_error(PoisonedLock{});
  if (!*taken) return launcher_update_command_error(kUpdateNotPending);
  PendingUpdate update = std::move(**taken);

  std::unique_ptr<ProgressSender> progress = call.args.take_progress("progress");
  const auto client = ZOQ_TRY(publisher_client(publisher, kPublisherDownloadFailed));
  auto response = repo::https_get(client, update.package_url);
  if (!response) return launcher_update_command_error(kPublisherDownloadFailed);
  auto package = read_bounded_publisher_body(**response, kUpdatePackageBound, progress.get());
  if (!package) return launcher_update_command_error(package.error());
  const std::uint64_t size = package->size();
  if (progress) progress->send(update_progress_to_json({"verify_and_install", size, size}));

  auto installed = run_blocking([key = publisher.public_key, installer = state.installer(), update = std::move(update),
                                 package = std::move(*package), operation = std::move(operation)]() mutable {
                     // The operation ends with the task, whatever its outcome.
                     const LifecycleOperation held = std::move(operation);
                     if (!update_signature_valid(key, update, package)) return false;
                     return installer != nullptr && installer->install(update, package).has_value();
                   }).get();
  if (!installed) return update_join_error_to_command_error(std::move(installed).error());
  if (!*installed) return launcher_update_command_error(kUpdateVerificationFailed);
  return CommandReply::null();
}

}  // namespace

CommandReply update_check_command(CommandCall& call) {
  auto operation = ZOQ_TRY(call.lifecycle->open_update_operation("Check Launcher update"));
  if (!call.update_state->clear()) return update_state_poisoned_error(PoisonedLock{});
  const auto& publisher = call.update_state->publisher();
  CommandReply reply = publisher ? provisioned_check(*call.update_state, *publisher)
                                 : CommandReply(launcher_update_command_error(kUpdateDisabledReason));
  { auto closing = std::move(operation); }
  return reply;
}

CommandReply update_apply_command(CommandCall& call) {
  if (!call.args.boolean("confirmed")) return launcher_update_command_error(kUpdateConfirmationRequired);
  auto operation = ZOQ_TRY(call.lifecycle->open_update_operation("Apply Launcher update"));
  const auto& publisher = call.update_state->publisher();
  if (!publisher) return launcher_update_command_error(kUpdateDisabledReason);
  return provisioned_apply(call, *publisher, std::move(operation));
}

}  // namespace zoq::desktop
