// Tool: the engine's tools, in the order the launcher lists and looks for them.
//
// The executable file names are an outside format (the engine's build layout)
// and keep their ".exe" suffix on every platform. Plain values; thread-safe.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

namespace zoq::core::engine {

enum class Tool : std::uint8_t { Editor = 0, Player = 1, Inspector = 2, Mcp = 3, Fileserve = 4 };

inline constexpr std::array<Tool, 5> kAllTools = {Tool::Editor, Tool::Player, Tool::Inspector, Tool::Mcp,
                                                  Tool::Fileserve};

// The one spelling of each tool, by its number: the JSON word of the
// records and of the command table.
inline constexpr std::array<std::string_view, 5> kToolWords = {"editor", "player", "inspector", "mcp", "fileserve"};

// The JSON word: "editor", "player", "inspector", "mcp", "fileserve".
std::string_view tool_word(Tool tool);
// The tool of a JSON word (exact, lower case), or nothing.
std::optional<Tool> tool_from_word(std::string_view word);
// The executable's file name, e.g. "zoqEditor.exe".
std::string_view tool_executable_name(Tool tool);

void to_json(nlohmann::json& json, Tool tool);
void to_json(nlohmann::ordered_json& json, Tool tool);

}  // namespace zoq::core::engine
