#include "zoq/core/engine/tool.hpp"

namespace zoq::core::engine {

namespace {
struct ToolNames {
  std::string_view word;
  std::string_view executable;
};
constexpr ToolNames kNames[] = {
    {"editor", "zoqEditor.exe"}, {"player", "zoqPlayer.exe"},       {"inspector", "zoqInspector.exe"},
    {"mcp", "zoqMCP.exe"},       {"fileserve", "zoqFileserve.exe"},
};
}  // namespace

std::string_view tool_word(Tool tool) { return kNames[static_cast<std::size_t>(tool)].word; }

std::string_view tool_executable_name(Tool tool) { return kNames[static_cast<std::size_t>(tool)].executable; }

std::optional<Tool> tool_from_word(std::string_view word) {
  for (Tool tool : kAllTools) {
    if (tool_word(tool) == word) return tool;
  }
  return std::nullopt;
}

void to_json(nlohmann::json& json, Tool tool) { json = std::string(tool_word(tool)); }
void to_json(nlohmann::ordered_json& json, Tool tool) { json = std::string(tool_word(tool)); }

}  // namespace zoq::core::engine
