// CommandReply: what a command handler returns, and the answer it becomes.
//
// A handler returns its result's JSON, a CommandError, or (for a failure of
// the shell itself, such as a result that cannot be written as JSON) a plain
// text that reaches the page as a JSON string.
#pragma once

#include <concepts>
#include <expected>
#include <string>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "commands/command_error.hpp"

namespace zoq::desktop {

// The answer of a call whose body ended without giving one (a dropped
// continuation, a pool stopped before it ran the next step).
inline constexpr std::string_view kUnansweredCallText = "the command ended without an answer";

struct ShellFailure {
  std::string text;
};

class CommandReply {
 public:
  CommandReply(nlohmann::ordered_json result) : value_(std::move(result)) {}
  CommandReply(CommandError error) : value_(std::move(error)) {}
  CommandReply(ShellFailure failure) : value_(std::move(failure)) {}
  // What ZOQ_TRY returns on failure: any error a CommandError is made from.
  template <class E>
    requires std::constructible_from<CommandError, E>
  CommandReply(std::unexpected<E> failure) : value_(CommandError(std::move(failure).error())) {}
  template <class T>
  CommandReply(std::expected<T, CommandError> result)
      : value_(result ? Value(nlohmann::ordered_json(std::move(*result))) : Value(std::move(result).error())) {}

  // Already-written JSON text of a result.
  static CommandReply json_text(std::string text) { return CommandReply(Value(JsonText{std::move(text)})); }
  static CommandReply null() { return CommandReply(nlohmann::ordered_json(nullptr)); }
  // The handler has handed its answer to a DeferredAnswer; the dispatcher
  // sends nothing now.
  static CommandReply deferred() { return CommandReply(Value(Deferred{})); }
  bool is_deferred() const { return std::holds_alternative<Deferred>(value_); }

  // The answer: ok flag and the JSON text sent to the page. Never throws: a
  // value that cannot be written becomes a plain-string failure.
  std::pair<bool, std::string> answer() const;

 private:
  struct JsonText {
    std::string text;
  };
  struct Deferred {};
  using Value = std::variant<nlohmann::ordered_json, JsonText, CommandError, ShellFailure, Deferred>;
  explicit CommandReply(Value v) : value_(std::move(v)) {}
  Value value_;
};

// The plain failure of a result that holds text that is not UTF-8.
inline constexpr std::string_view kUnwritableResultText = "result contains invalid UTF-8 characters";

// A plain JSON string of `text` (invalid UTF-8 replaced, so it never fails).
std::string plain_json_string(std::string_view text);

}  // namespace zoq::desktop
