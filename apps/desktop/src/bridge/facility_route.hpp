// How a page's call of a shell facility command (kFacilityCommandPrefix +
// "<facility>|<command>") is answered: the capability of the calling window
// decides first, so a command the grant does not list for this window and
// page answers "Command {} not allowed by ACL" whatever the shell provides;
// a granted one goes to the shell's answerer.
//
// Threading: main thread, like the dispatcher.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "capability.hpp"

namespace zoq::desktop::bridge {

// The JSON text of a facility command's result, or the failure text; nullopt
// when this shell does not provide the command.
using FacilityAnswerer =
    std::function<std::optional<std::expected<std::string, std::string>>(std::string_view command,
                                                                          const nlohmann::json& args)>;

struct FacilityRoute {
  const ResolvedGrant* grant = nullptr;  // none: every facility command is refused
  std::string window_label;
  FacilityAnswerer answer;
};

// The answer to one facility call from a page (`local_page`: one the shell
// serves itself). `name` carries the prefix. ok and JSON text, as for the
// program's commands.
std::pair<bool, std::string> answer_facility_command(const FacilityRoute& route, std::string_view name,
                                                     const nlohmann::json& args, bool local_page);

}  // namespace zoq::desktop::bridge
