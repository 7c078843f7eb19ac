/*
 * Strips the prefix from a facility command's name, puts it to the window's grant, and only then
 * asks the answerer.
 */
#include "bridge/facility_route.hpp"

#include "commands/command_reply.hpp"
#include "commands/dispatcher.hpp"

namespace zoq::desktop::bridge {

std::pair<bool, std::string> answer_facility_command(const FacilityRoute& route, std::string_view name,
                                                     const nlohmann::json& args, bool local_page) {
  // Needs a name that starts with the prefix: substr throws on one shorter than it.
  const std::string_view command = name.substr(kFacilityCommandPrefix.size());
  if (route.grant == nullptr) return {false, plain_json_string(not_allowed_text(command))};
  if (auto allowed = route.grant->check(command, route.window_label, local_page); !allowed) {
    return {false, plain_json_string(allowed.error())};
  }
  // A missing answerer and a nullopt answer end alike, as command not found.
  auto answer = route.answer ? route.answer(command, args) : std::nullopt;
  if (!answer) return {false, plain_json_string(command_not_found_text(name))};
  if (!*answer) return {false, plain_json_string(answer->error())};
  return {true, std::move(**answer)};
}

}  // namespace zoq::desktop::bridge
