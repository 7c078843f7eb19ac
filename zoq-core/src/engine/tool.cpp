/*
 * Maps each Tool to its word and executable name by using the enum value as an array index, and
 * finds a Tool again by comparing words.
 */
#include "zoq/core/engine/tool.hpp"

#include <nlohmann/json.hpp>

namespace zoq::core::engine {

namespace {
// Entries must follow the order of the Tool values, since lookups have no range check.
constexpr std::string_view kExecutables[] = {"zoqEditor.exe", "zoqPlayer.exe", "zoqInspector.exe", "zoqMCP.exe",
                                             "zoqFileserve.exe"};
}  // namespace

std::string_view tool_word(Tool tool) { return kToolWords[static_cast<std::size_t>(tool)]; }

std::string_view tool_executable_name(Tool tool) { return kExecutables[static_cast<std::size_t>(tool)]; }

// The match is exact and case-sensitive; an unknown word gives an empty optional.
std::optional<Tool> tool_from_word(std::string_view word) {
  for (Tool tool : kAllTools) {
    if (tool_word(tool) == word) return tool;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& json, Tool tool) { json = std::string(tool_word(tool)); }
void to_json(nlohmann::ordered_json& json, Tool tool) { json = std::string(tool_word(tool)); }

}  // namespace zoq::core::engine
