/*
 * Asks the publisher for a launcher update and installs the one the user confirmed. The two
 * commands are tied together by UpdateState: a check empties it and stores what was announced, and
 * an apply takes that update out again by version. Both open an update operation before touching
 * that state, hand it to the deferred answer to hold, and run the publisher work as one blocking
 * task.
 */
#include "commands/updater_commands.hpp"

#include "commands/command_frame.hpp"
#include "lifecycle/lifecycle.hpp"
#include "updater/publisher_body.hpp"
#include "updater/update_package.hpp"
#include "updater/update_state.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"

namespace zoq::desktop {

namespace {

namespace repo = distribution::repository;

// The cause of a failed build is replaced by the caller's text, so a check and a download each
// report their own failure.
std::expected<std::shared_ptr<repo::HttpClient>, CommandError> publisher_client(const PublisherConfig& publisher,
                                                                               const char* failure) {
  repo::HttpsClientOptions options;
  options.ca_file = publisher.ca_file;
  auto client = repo::build_publisher_client(std::move(options));
  if (!client) return std::unexpected(launcher_update_command_error(failure));
  return *client;
}

// The update is stored only after every check has passed, so an early return leaves nothing
// pending.
CommandReply provisioned_check(const UpdateState& state, const PublisherConfig& publisher) {
  const auto client = ZOQ_TRY(publisher_client(publisher, kPublisherCheckFailed));
  auto response = repo::https_get(client, publisher.endpoint);
  if (!response) return launcher_update_command_error(kPublisherCheckFailed);
  // HTTP 204 has no body and here means there is no update, so it must be handled before the body
  // is read and parsed.
  if ((*response)->status() == 204) return CommandReply::null();
  auto body = read_bounded_publisher_body(**response, kUpdateMetadataBound, nullptr);
  if (!body) return launcher_update_command_error(body.error());
  // With exceptions turned off, bad JSON yields a discarded value. This tests syntax only;
  // announced_update reads the content below.
  if (nlohmann::json::parse(*body, nullptr, false).is_discarded())
    return launcher_update_command_error(kInvalidPublisherMetadata);
  if (!publisher_key_usable(publisher.public_key)) return launcher_update_command_error(kPublisherKeyMissing);
  auto announced = announced_update(*body, ZOQ_VERSION);
  if (!announced) return launcher_update_command_error(announced.error());
  if (!*announced) return CommandReply::null();
  // Copied first, because the store on the next line moves the update away.
  const std::string version = (*announced)->version;
  if (!state.store(std::move(**announced))) return update_state_poisoned_error(PoisonedLock{});
  return update_announcement_to_json(version);
}

// The download, its verification and the installation, all on the blocking
// pool: the publisher may stall, and the installer writes files.
CommandReply provisioned_apply(const UpdateState& state, const PublisherConfig& publisher, PendingUpdate update,
                               ProgressSender* progress) {
  const auto client = ZOQ_TRY(publisher_client(publisher, kPublisherDownloadFailed));
  auto response = repo::https_get(client, update.package_url);
  if (!response) return launcher_update_command_error(kPublisherDownloadFailed);
  auto package = read_bounded_publisher_body(**response, kUpdatePackageBound, progress);
  if (!package) return launcher_update_command_error(package.error());
  const std::uint64_t size = package->size();
  // Done and total are both the full size, so a package of 5000 bytes reports 5000 of 5000 while
  // it is verified and installed.
  if (progress) progress->send(update_progress_to_json({"verify_and_install", size, size}));
  // The signature is checked over the complete package before the installer is given any of it;
  // this order must stay.
  if (!update_signature_valid(publisher.public_key, update, *package))
    return launcher_update_command_error(kUpdateVerificationFailed);
  // A missing installer and a failed installation share one answer with a bad signature.
  const auto installer = state.installer();
  if (installer == nullptr || !installer->install(update, *package).has_value())
    return launcher_update_command_error(kUpdateVerificationFailed);
  return CommandReply::null();
}

// Runs `work()` (returning a CommandReply) on the blocking pool and answers
// with its reply; no command worker waits for the publisher meanwhile.
template <class Work>
CommandReply reply_after_blocking(const DeferredAnswer& answer, Work work) {
  // The outer result carries only a failure of the pool. Errors of the work itself are already
  // inside its CommandReply and pass through unchanged.
  then_after_blocking(answer, std::move(work), [](std::expected<CommandReply, TaskFailure> ran) -> CommandReply {
    if (!ran) return update_join_error_to_command_error(std::move(ran).error());
    return std::move(*ran);
  });
  return CommandReply::deferred();
}

}  // namespace

CommandReply update_check_command(CommandCall& call) {
  auto operation = ZOQ_TRY(call.lifecycle->open_update_operation("Check Launcher update"));
  // Cleared before anything else can fail, so an update from an earlier check cannot be applied
  // after this one fails.
  if (!call.update_state->clear()) return update_state_poisoned_error(PoisonedLock{});
  if (!call.update_state->publisher()) return launcher_update_command_error(kUpdateDisabledReason);
  // From here the answer owns the operation, which stays open while the pool works. The early
  // returns above end it with the local variable instead.
  call.answer.hold(std::make_shared<LifecycleOperation>(std::move(operation)));
  return reply_after_blocking(call.answer, [state = call.update_state] {
    return provisioned_check(*state, *state->publisher());
  });
}

CommandReply update_apply_command(CommandCall& call) {
  // Refused before the operation is opened, so an unconfirmed call leaves the lifecycle and the
  // pending update untouched.
  if (!call.args.boolean("confirmed")) return launcher_update_command_error(kUpdateConfirmationRequired);
  auto operation = ZOQ_TRY(call.lifecycle->open_update_operation("Apply Launcher update"));
  const UpdateState& state = *call.update_state;
  if (!state.publisher()) return launcher_update_command_error(kUpdateDisabledReason);
  // Only the version the user was shown and confirmed may be installed.
  auto taken = state.take_if(call.args.text("version"));
  if (!taken) return update_state_poisoned_error(PoisonedLock{});
  // Empty when nothing is pending or the version differs, as when the user confirmed 1.4 but a
  // later check stored 1.5. A taken update is not put back, so after a failed download a new check
  // is needed.
  if (!*taken) return launcher_update_command_error(kUpdateNotPending);
  // Held in this order, so the channel ends only after the operation closed.
  call.answer.hold(std::make_shared<LifecycleOperation>(std::move(operation)));
  std::shared_ptr<ProgressSender> progress = call.args.take_progress("progress");
  call.answer.hold(progress);
  return reply_after_blocking(call.answer, [state = call.update_state, update = std::move(**taken),
                                            progress]() mutable {
    // The raw progress pointer may be null. It stays valid because this lambda shares ownership of
    // the sender.
    return provisioned_apply(*state, *state->publisher(), std::move(update), progress.get());
  });
}

}  // namespace zoq::desktop
