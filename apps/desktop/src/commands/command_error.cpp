/*
 * Builds the failures a command answers with and writes them as JSON text. The classifying
 * conversion in the header calls log_command_failure here and then makes its error, while the
 * constructors with a fixed domain code, like the one for LifecycleRefusal, go straight to the
 * two-argument constructor and so leave no warning. Both kinds end in command_error_json, which
 * does not tell them apart.
 */
#include "commands/command_error.hpp"

#include <nlohmann/json.hpp>

#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop {

std::string command_error_json(const CommandError& error) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  json["code"] = std::string(error.code);
  json["message"] = error.message;
  // Messages write paths as \xNN; should one still carry a byte that is not
  // UTF-8, the answer keeps its code rather than turning into an exception.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

CommandError::CommandError(const LifecycleRefusal& refusal)
    : CommandError(domain_code::lifecycle, std::string(refusal.message)) {}

namespace detail {
// Receives the code alone, so the message text cannot end up in the log through this path.
void log_command_failure(core::ErrorCode code) {
  ZOQ_LOG(log::Level::Warn, kCommandLogTarget, kCommandFailedEvent, {"code", core::error_code_name(code)});
}
}  // namespace detail

CommandError distribution_command_error(std::string text) { return {domain_code::distribution, std::move(text)}; }
CommandError distribution_state_poisoned_error(PoisonedLock) {
  return {domain_code::distribution, std::string(kPoisonedLockText)};
}
CommandError lifecycle_command_error(std::string text) { return {domain_code::lifecycle, std::move(text)}; }
CommandError lifecycle_state_poisoned_error(PoisonedLock) {
  return {domain_code::lifecycle, std::string(kPoisonedLockText)};
}
CommandError launcher_update_command_error(std::string text) { return {domain_code::launcher_update, std::move(text)}; }
CommandError update_state_poisoned_error(PoisonedLock) {
  return {domain_code::launcher_update, std::string(kPoisonedLockText)};
}
// Keeps the launcher_update code for a failed task; join_error_to_command_error would classify and
// log the same TaskFailure instead.
CommandError update_join_error_to_command_error(TaskFailure failure) {
  return {domain_code::launcher_update, failure.display()};
}
CommandError platform_command_error(std::string text) { return {domain_code::platform, std::move(text)}; }
CommandError platform_state_poisoned_error(PoisonedLock) {
  return {domain_code::platform, std::string(kPoisonedLockText)};
}
// The unlogged counterpart of dialog_path_error_to_command_error, with the platform code.
CommandError dialog_path_error_to_platform_error(DialogPathError error) {
  return {domain_code::platform, error.display()};
}

}  // namespace zoq::desktop
