// CommandError: the one failure value that crosses from a command to the page,
// sent as {"code":...,"message":...}.
//
// Two ways to make one. The general conversion takes any classifiable module
// error, uses its classification as the code and its display text as the
// message, and writes exactly one WARN "desktop command failed" (target
// zoq_launcher, field `code` only). The domain constructors fix one of the
// four domain codes and log nothing. Nothing else of a module error (variant,
// causes, guidance) reaches the page.
//
// Threading: plain values; conversions run on whichever thread the failing
// command runs on and share only the thread-safe logger.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "zoq/base/error_source.hpp"
#include "zoq/base/log.hpp"
#include "zoq/base/poisonable.hpp"
#include "zoq/base/task_failure.hpp"
#include "zoq/core/error_code.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kCommandFailedEvent = "desktop command failed";
inline constexpr std::string_view kCommandLogTarget = "zoq_launcher";
inline constexpr std::string_view kPoisonedLockText = ::zoq::kPoisonedLockText;

namespace domain_code {
inline constexpr std::string_view lifecycle = "lifecycle";
inline constexpr std::string_view distribution = "distribution";
inline constexpr std::string_view launcher_update = "launcher_update";
inline constexpr std::string_view platform = "platform";
}  // namespace domain_code

struct CommandError {
  std::string_view code;  // static text: an ErrorCode name or a domain code
  std::string message;

  friend bool operator==(const CommandError&, const CommandError&) = default;
};

// {"code":"...","message":"..."}: both members always present, in this order.
// Throws nlohmann's type_error only if the message is not valid UTF-8.
std::string command_error_json(const CommandError& error);

// The shell's error for a picked location that is not a file-system path.
class DialogPathError final : public ErrorSource {
 public:
  std::string display() const override { return "URL is not a valid path"; }
  std::string debug() const override { return "DialogPathError"; }
};

// Waiting on a one-shot answer whose sender went away without answering.
class ChannelClosedError final : public ErrorSource {
 public:
  std::string display() const override { return "channel closed"; }
  std::string debug() const override { return "RecvError"; }
};

// The broken-lock input of the poisoned-state constructors (the lock itself is
// already released by the guarded state that reports it).
struct PoisonedLock {};

namespace detail {
void log_command_failure(core::ErrorCode code);
}

// The general conversion: classification code, display text, one warning.
template <class E>
CommandError command_error_from(E&& error) {
  const core::ErrorCode code = core::describe_error(error).code;
  detail::log_command_failure(code);
  return CommandError{core::error_code_name(code), error.display()};
}

inline CommandError distribution_error_to_command_error(core::DistributionError e) { return command_error_from(std::move(e)); }
inline CommandError maintenance_error_to_command_error(core::MaintenanceError e) { return command_error_from(std::move(e)); }
inline CommandError download_job_error_to_command_error(core::DownloadJobError e) { return command_error_from(std::move(e)); }
inline CommandError engine_error_to_command_error(core::EngineError e) { return command_error_from(std::move(e)); }
inline CommandError install_error_to_command_error(core::InstallError e) { return command_error_from(std::move(e)); }
inline CommandError project_error_to_command_error(core::ProjectError e) { return command_error_from(std::move(e)); }
inline CommandError removal_error_to_command_error(core::RemovalError e) { return command_error_from(std::move(e)); }
inline CommandError support_error_to_command_error(core::SupportError e) { return command_error_from(std::move(e)); }
inline CommandError application_error_to_command_error(core::ApplicationError e) { return command_error_from(std::move(e)); }
inline CommandError dialog_path_error_to_command_error(DialogPathError e) { return command_error_from(std::move(e)); }
inline CommandError channel_recv_error_to_command_error(ChannelClosedError e) { return command_error_from(std::move(e)); }
inline CommandError join_error_to_command_error(TaskFailure e) { return command_error_from(std::move(e)); }

// Domain constructors: fixed code, nothing logged.
CommandError distribution_command_error(std::string text);
CommandError distribution_state_poisoned_error(PoisonedLock);
CommandError lifecycle_command_error(std::string text);
CommandError lifecycle_state_poisoned_error(PoisonedLock);
CommandError launcher_update_command_error(std::string text);
CommandError update_state_poisoned_error(PoisonedLock);
CommandError update_join_error_to_command_error(TaskFailure failure);
CommandError platform_command_error(std::string text);
CommandError platform_state_poisoned_error(PoisonedLock);
CommandError dialog_path_error_to_platform_error(DialogPathError error);

}  // namespace zoq::desktop
