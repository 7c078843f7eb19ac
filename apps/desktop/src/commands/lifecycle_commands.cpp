#include "commands/lifecycle_commands.hpp"

#include "activation/activation_inbox.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "updater/update_state.hpp"

namespace zoq::desktop {

namespace {

CommandError lifecycle_error(std::string_view message) {
  return CommandError{domain_code::lifecycle, std::string(message)};
}
CommandError platform_poisoned() { return CommandError{domain_code::platform, std::string(kPoisonedLockText)}; }
CommandError launcher_update_error(std::string_view message) {
  return CommandError{domain_code::launcher_update, std::string(message)};
}

}  // namespace

CommandReply lifecycle_status_command(CommandCall& call) {
  auto status = call.lifecycle->status_snapshot();
  if (!status) return lifecycle_error(status.error().message);
  return lifecycle_status_to_json(*status);
}

CommandReply lifecycle_preferences_command(CommandCall& call) {
  auto status = call.lifecycle->set_preferences(call.args.boolean("closeToTray"), call.args.boolean("notifications"));
  if (!status) return lifecycle_error(status.error().message);
  return lifecycle_status_to_json(*status);
}

CommandReply lifecycle_hide_command(CommandCall& call) {
  // The close-to-tray preference is not consulted: the page may hide to a
  // ready tray whatever it says.
  auto status = call.lifecycle->status_snapshot();
  if (!status) return lifecycle_error(status.error().message);
  if (!status->tray_ready) return lifecycle_error(kTrayUnavailable);
  if (!call.app->has_main_window()) return lifecycle_error("Launcher window unavailable");
  if (auto hidden = call.app->hide_main_window(); !hidden) return lifecycle_error(hidden.error());
  return CommandReply::null();
}

CommandReply lifecycle_quit_command(CommandCall& call) {
  if (!call.lifecycle->request_quit()) return lifecycle_error(kQuitBlocked);
  call.app->request_exit(0);
  return CommandReply::null();
}

CommandReply distribution_cancel_command(CommandCall& call) {
  if (!call.distribution_state->cancel()) {
    return CommandError{domain_code::distribution, std::string(kPoisonedLockText)};
  }
  return CommandReply::null();
}

CommandReply activation_next_command(CommandCall& call) {
  auto next = call.inbox->next();
  if (!next) return platform_poisoned();
  return activation_request_json(*next);
}

CommandReply activation_acknowledge_command(CommandCall& call) {
  auto acknowledged = call.inbox->acknowledge(call.args.unsigned_integer("id"));
  if (!acknowledged) return platform_poisoned();
  return nlohmann::ordered_json(*acknowledged);
}

CommandReply update_check_command(CommandCall& call) {
  auto operation = call.lifecycle->open_update_operation("Check Launcher update");
  if (!operation) return lifecycle_error(operation.error().message);
  if (!call.update_state->clear()) return launcher_update_error(kPoisonedLockText);
  return launcher_update_error(kUpdateDisabledReason);
}

CommandReply update_apply_command(CommandCall& call) {
  if (!call.args.boolean("confirmed")) return launcher_update_error(kUpdateConfirmationRequired);
  auto operation = call.lifecycle->open_update_operation("Apply Launcher update");
  if (!operation) return lifecycle_error(operation.error().message);
  return launcher_update_error(kUpdateDisabledReason);
}

}  // namespace zoq::desktop
