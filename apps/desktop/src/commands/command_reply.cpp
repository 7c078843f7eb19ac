#include "commands/command_reply.hpp"

namespace zoq::desktop {

std::string plain_json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::pair<bool, std::string> CommandReply::answer() const {
  if (const auto* result = std::get_if<nlohmann::ordered_json>(&value_)) {
    // The only value a result can hold that JSON cannot carry is text that is
    // not UTF-8; the writer's exception text would say nothing to the page.
    try {
      return {true, result->dump()};
    } catch (const nlohmann::json::exception&) {
      return {false, plain_json_string(kUnwritableResultText)};
    }
  }
  if (const auto* text = std::get_if<JsonText>(&value_)) return {true, text->text};
  if (const auto* error = std::get_if<CommandError>(&value_)) return {false, command_error_json(*error)};
  if (is_deferred()) return {false, plain_json_string(kUnansweredCallText)};
  return {false, plain_json_string(std::get<ShellFailure>(value_).text)};
}

}  // namespace zoq::desktop
