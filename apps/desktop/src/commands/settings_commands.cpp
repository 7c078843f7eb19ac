#include "commands/settings_commands.hpp"

#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"

namespace zoq::desktop {

CommandReply get_settings_command(CommandCall& call) {
  auto settings = core::load_settings(call.application->pool);
  if (!settings) return application_error_to_command_error(std::move(settings).error());
  return core::settings_to_json(*settings);
}

CommandReply set_theme_command(CommandCall& call) {
  // The reader has already held the argument to the three names.
  const auto theme = storage::parse_theme(call.args.choice("theme").name);
  if (!theme) return ShellFailure{"unknown theme"};
  auto settings = core::save_theme(call.application->pool, *theme);
  if (!settings) return application_error_to_command_error(std::move(settings).error());
  return core::settings_to_json(*settings);
}

CommandReply diagnostics_command(CommandCall& call) {
  auto info = core::load_application_info(*call.application);
  if (!info) return application_error_to_command_error(std::move(info).error());
  auto json = core::application_info_to_json(*info);
  if (!json) return ShellFailure{json.error().display()};
  return std::move(*json);
}

CommandReply startup_snapshot_command(CommandCall& call) {
  auto snapshot = core::load_startup_snapshot(*call.application);
  if (!snapshot) return application_error_to_command_error(std::move(snapshot).error());
  auto json = core::startup_snapshot_to_json(std::move(*snapshot));
  if (!json) return ShellFailure{json.error().display()};
  return CommandReply::json_text(std::move(*json));
}

}  // namespace zoq::desktop
