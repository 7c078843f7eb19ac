#include "commands/command_reply.hpp"

namespace zoq::desktop {

std::string plain_json_string(std::string_view text) {
  return nlohmann::json(std::string(text)).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::pair<bool, std::string> CommandReply::answer() const {
  try {
    if (const auto* result = std::get_if<nlohmann::ordered_json>(&value_)) return {true, result->dump()};
    if (const auto* text = std::get_if<JsonText>(&value_)) return {true, text->text};
    if (const auto* error = std::get_if<CommandError>(&value_)) return {false, command_error_json(*error)};
    if (is_deferred()) return {false, plain_json_string(kUnansweredCallText)};
    return {false, plain_json_string(std::get<ShellFailure>(value_).text)};
  } catch (const std::exception& e) {
    return {false, plain_json_string(e.what())};
  }
}

}  // namespace zoq::desktop
