/*
 * Loads or saves through the core functions and turns the result into JSON, all before the body
 * returns.
 */
#include "commands/settings_commands.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"

namespace zoq::desktop {

CommandReply get_settings_command(CommandCall& call) {
  const auto settings = ZOQ_TRY(core::load_settings(call.application->pool));
  return core::settings_to_json(settings);
}

// The reply is built from the settings that the save returns, so the page gets the state after the
// change.
CommandReply set_theme_command(CommandCall& call) {
  // The reader has already held the argument to the three names.
  const auto theme = storage::parse_theme(call.args.choice("theme").name);
  if (!theme) return ShellFailure{"unknown theme"};
  const auto settings = ZOQ_TRY(core::save_theme(call.application->pool, *theme));
  return core::settings_to_json(settings);
}

CommandReply diagnostics_command(CommandCall& call) {
  const auto info = ZOQ_TRY(core::load_application_info(*call.application));
  auto json = core::application_info_to_json(info);
  // Loading and writing the JSON fail separately: a load error leaves through ZOQ_TRY, a writing
  // error as a plain failure with its text.
  if (!json) return ShellFailure{json.error().display()};
  return std::move(*json);
}

CommandReply startup_snapshot_command(CommandCall& call) {
  auto snapshot = ZOQ_TRY(core::load_startup_snapshot(*call.application));
  // The snapshot is given up to the writer here and must not be read afterwards.
  auto json = core::startup_snapshot_to_json(std::move(snapshot));
  if (!json) return ShellFailure{json.error().display()};
  return CommandReply::json_text(std::move(*json));
}

}  // namespace zoq::desktop
