// CommandError: the one failure value that crosses from a command to the page,
// sent as {"code":...,"message":...}.
//
// Two ways to make one. The general conversion takes any classifiable module
// error, uses its classification as the code and its display text as the
// message, and writes exactly one WARN "desktop command failed" (target
// zoq_launcher, field `code` only). The domain constructors fix one of the
// four domain codes and log nothing. A handler propagates either kind with
// ZOQ_TRY: module errors and lifecycle refusals convert implicitly, other
// domain failures go through `in_domain`. Nothing else of a module error (variant,
// causes, guidance) reaches the page.
//
// Threading: plain values; conversions run on whichever thread the failing
// command runs on and share only the thread-safe logger.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <string_view>
#include <type_traits>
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

struct LifecycleRefusal;

namespace detail {
void log_command_failure(core::ErrorCode code);
}

// An error the general conversion takes: classifiable, with a display text.
template <class E>
concept ClassifiableError = requires(const E& error) {
  core::describe_error(error);
  { error.display() } -> std::convertible_to<std::string>;
};

struct CommandError {
  std::string_view code;  // static text: an ErrorCode name or a domain code
  std::string message;

  CommandError(std::string_view code_, std::string message_) : code(code_), message(std::move(message_)) {}

  // The general conversion, implicit so that a handler propagates any module
  // error with ZOQ_TRY: classification code, display text, one warning.
  template <ClassifiableError E>
  CommandError(E error) : CommandError(general(error)) {}

  // A refusal of the lifecycle record: code "lifecycle", its text, no event.
  CommandError(const LifecycleRefusal& refusal);

  friend bool operator==(const CommandError&, const CommandError&) = default;

 private:
  template <class E>
  static CommandError general(const E& error) {
    const core::ErrorCode code = core::describe_error(error).code;
    detail::log_command_failure(code);
    return CommandError(core::error_code_name(code), error.display());
  }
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

// The general conversion, by name.
template <ClassifiableError E>
CommandError command_error_from(E&& error) {
  return CommandError(std::forward<E>(error));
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

// The failure text of a shared state's or the shell's own refusal.
inline std::string domain_message(Poisoned) { return std::string(kPoisonedLockText); }
inline std::string domain_message(std::string_view text) { return std::string(text); }
inline std::string domain_message(std::string text) { return text; }

// A result whose failure is a domain failure of `code` (a broken state lock,
// a refusal text of the shell): ZOQ_TRY(in_domain(domain_code::platform, x)).
template <class T, class E>
std::expected<T, CommandError> in_domain(std::string_view code, std::expected<T, E> result) {
  if (!result) return std::unexpected(CommandError(code, domain_message(std::move(result).error())));
  if constexpr (std::is_void_v<T>) {
    return {};
  } else {
    return std::move(*result);
  }
}

}  // namespace zoq::desktop
