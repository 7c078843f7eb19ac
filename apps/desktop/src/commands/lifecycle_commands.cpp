/*
 * Answers lifecycle, cancellation and activation requests by calling the state objects that the
 * call carries, and replies before returning, without a deferred answer or a labelled operation.
 * Errors of those objects become command errors, with in_domain naming the domain where needed.
 * Activation takes two calls: one fetches the next request, the other acknowledges a request by
 * its id.
 */
#include "commands/lifecycle_commands.hpp"

#include "activation/activation_inbox.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/base/try.hpp"

namespace zoq::desktop {

CommandReply lifecycle_status_command(CommandCall& call) {
  const auto status = ZOQ_TRY(call.lifecycle->status_snapshot());
  return lifecycle_status_to_json(status);
}

CommandReply lifecycle_preferences_command(CommandCall& call) {
  const auto status =
      ZOQ_TRY(call.lifecycle->set_preferences(call.args.boolean("closeToTray"), call.args.boolean("notifications")));
  return lifecycle_status_to_json(status);
}

CommandReply lifecycle_hide_command(CommandCall& call) {
  // The close-to-tray preference is not consulted: the page may hide to a
  // ready tray whatever it says.
  const auto status = ZOQ_TRY(call.lifecycle->status_snapshot());
  // Checked before anything is hidden: without a ready tray the user would have no icon to bring
  // the window back with.
  if (!status.tray_ready) return lifecycle_command_error(std::string(kTrayUnavailable));
  if (!call.app->has_main_window()) return lifecycle_command_error("Launcher window unavailable");
  ZOQ_TRY(in_domain(domain_code::lifecycle, call.app->hide_main_window()));
  return CommandReply::null();
}

CommandReply lifecycle_quit_command(CommandCall& call) {
  // The exit is requested only once the lifecycle has agreed; a refusal leaves the application
  // running.
  if (!call.lifecycle->request_quit()) return lifecycle_command_error(std::string(kQuitBlocked));
  call.app->request_exit(0);
  return CommandReply::null();
}

CommandReply distribution_cancel_command(CommandCall& call) {
  // A null reply does not mean that the download has stopped. The installation notices its signal
  // between steps and answers its own call.
  ZOQ_TRY(in_domain(domain_code::distribution, call.distribution_state->cancel()));
  return CommandReply::null();
}

CommandReply activation_next_command(CommandCall& call) {
  const auto next = ZOQ_TRY(in_domain(domain_code::platform, call.inbox->next()));
  return activation_request_json(next);
}

CommandReply activation_acknowledge_command(CommandCall& call) {
  auto acknowledged =
      ZOQ_TRY(in_domain(domain_code::platform, call.inbox->acknowledge(call.args.unsigned_integer("id"))));
  return nlohmann::ordered_json(std::move(acknowledged));
}

}  // namespace zoq::desktop
