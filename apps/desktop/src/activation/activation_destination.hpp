// ActivationDestination: where an outside request (command line, second
// launch, zoq: link, tray item) asks the page to go.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

namespace zoq::desktop {

struct ProjectDestination {
  std::string path;  // absolute, last component "zoqProject"
  bool operator==(const ProjectDestination&) const = default;
};
struct ProjectPluginsDestination {
  std::string id;  // canonical lowercase UUID text
  bool operator==(const ProjectPluginsDestination&) const = default;
};
struct WorkspaceDestination {
  std::string_view page;  // one of the six page names (static text)
  bool operator==(const WorkspaceDestination& o) const { return page == o.page; }
};

using ActivationDestination = std::variant<ProjectDestination, ProjectPluginsDestination, WorkspaceDestination>;

// {"kind":"project","path":...} / {"kind":"project_plugins","id":...} /
// {"kind":"workspace","page":...}
nlohmann::ordered_json activation_destination_json(const ActivationDestination& destination);

// Turns one argument into a destination, or nothing. Pure: reads no file.
// `base` is the working directory that relative paths join to (none for tray
// links); `project_flag` is set when the previous argument was "--project".
std::optional<ActivationDestination> parse_activation_argument(std::string_view argument,
                                                               std::optional<std::string_view> base,
                                                               bool project_flag);

}  // namespace zoq::desktop
