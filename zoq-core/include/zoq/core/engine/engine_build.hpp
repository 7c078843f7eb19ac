// Engine build inspection: what one binary directory on disk holds.
//
// An engine build is a directory with the executables of the engine's tools,
// optionally tied to an SDK root (the source tree, marked by a file
// `version.txt` and a directory `Data`). Inspection is file-system work only:
// a handful of metadata queries and at most 128 bytes of `version.txt`, cheap
// enough to repeat for every registered build on every listing. Every function
// here blocks and belongs on the blocking pool; none keeps state.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/core/engine/tool.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::engine {

inline constexpr const char* kPathNotUnicode = "Path is not valid Unicode";
inline constexpr const char* kNoEditorOrPlayer = "Directory has no ZOQ Editor or Player executable";

struct EngineBuild {
  std::string binary_dir;                     // canonical form of the inspected directory
  std::optional<std::string> sdk_root;        // as the caller passed it, when it holds the markers
  std::optional<std::string> source_version;  // trimmed `version.txt`, when it is a valid version
  std::optional<std::string> configuration;   // "Debug", "Dev" or "Shipping"
  std::vector<Tool> tools;                    // in Tool order; always holds editor or player

  friend bool operator==(const EngineBuild&, const EngineBuild&) = default;
};

// The JSON object {binary_dir, sdk_root, source_version, configuration, tools}.
void to_json(nlohmann::ordered_json& json, const EngineBuild& build);

// The build in `binary_dir`: canonicalised (`Io` on failure), its tools
// (`Invalid` kNoEditorOrPlayer without editor and player), the SDK root kept
// when it holds `version.txt` and `Data`, its source version and the
// configuration named by the directory. `Invalid` kPathNotUnicode when the
// canonical directory or the kept SDK root is not UTF-8. The SDK root is not
// searched for here.
std::expected<EngineBuild, EngineError> inspect_engine_build(const std::filesystem::path& binary_dir,
                                                             const std::optional<std::filesystem::path>& sdk_root);

// `directory` joined with the tool's executable name when that entry,
// examined without following links, is a regular file; otherwise nothing
// (missing, a directory, a link, a device, or not examinable).
std::optional<std::filesystem::path> tool_executable_path(const std::filesystem::path& directory, Tool tool);

// The path as UTF-8 text, or `Invalid` kPathNotUnicode.
std::expected<std::string, EngineError> engine_path_text(const std::filesystem::path& path);

// Whether `directory` holds a file `version.txt` and a directory `Data`, both
// judged following links.
bool is_sdk_root(const std::filesystem::path& directory);

// The source version in the first 128 bytes of a `version.txt` text: trimmed
// of Unicode white space, exactly three "."-separated unsigned 32-bit decimal
// numbers (each with an optional single "+"), returned as written.
std::optional<std::string> parse_source_version(std::string_view bytes);

// "Debug", "Dev" or "Shipping": the first of them that occurs, case-sensitive,
// in the directory name; nothing when none does.
std::optional<std::string> configuration_from_name(std::string_view name);

}  // namespace zoq::core::engine
