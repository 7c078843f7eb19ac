/*
 * Examines one directory and describes the engine build in it: its tools, its configuration, and
 * the SDK root with its version. inspect_engine_build resolves the directory first and looks for
 * tools there; without an editor or player it is refused. The SDK root, version and configuration
 * are optional details whose absence leaves the field empty. Paths must be valid UTF-8, because
 * the result carries them as text.
 */
#include "zoq/core/engine/engine_build.hpp"

#include <charconv>
#include <cstdint>
#include <nlohmann/json.hpp>

#include "zoq/base/bounded_read.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/white_space.hpp"

namespace zoq::core::engine {

namespace {

constexpr std::size_t kVersionReadLimit = 128;

// Accepts one optional leading plus and then decimal digits that fit 32 bits: "+7" passes, while
// "++7", "7a" and "4294967296" fail.
bool parse_version_part(std::string_view part) {
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  if (part.empty()) return false;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  return error == std::errc() && end == part.data() + part.size();
}

// At most the first 128 bytes; nothing when the file cannot be opened or read.
// The read never waits on a FIFO swapped in after the marker check.
std::optional<std::string> read_version_prefix(const std::filesystem::path& path) {
  auto bytes = read_file_prefix(path, kVersionReadLimit, LinkRule::Follow);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

}  // namespace

// Missing optional values are written as null, so the keys are present for every build.
void to_json(nlohmann::ordered_json& json, const EngineBuild& build) {
  const auto optional = [](const std::optional<std::string>& v) {
    return v ? nlohmann::ordered_json(*v) : nlohmann::ordered_json(nullptr);
  };
  json = nlohmann::ordered_json::object();
  json["binary_dir"] = build.binary_dir;
  json["sdk_root"] = optional(build.sdk_root);
  json["source_version"] = optional(build.source_version);
  json["configuration"] = optional(build.configuration);
  nlohmann::ordered_json tools = nlohmann::ordered_json::array();
  for (Tool tool : build.tools) tools.push_back(tool);
  json["tools"] = std::move(tools);
}

std::optional<std::filesystem::path> tool_executable_path(const std::filesystem::path& directory, Tool tool) {
  std::filesystem::path candidate = directory / tool_executable_name(tool);
  // A symbolic link in place of the executable does not count as the tool, unlike the SDK markers
  // below, where links are followed.
  if (!is_regular_file_at(candidate, LinkRule::Refuse)) return std::nullopt;
  return candidate;
}

std::expected<std::string, EngineError> engine_path_text(const std::filesystem::path& path) {
  if (!is_valid_utf8(path.native())) return std::unexpected(EngineError::invalid(kPathNotUnicode));
  return path.native();
}

bool is_sdk_root(const std::filesystem::path& directory) {
  return is_regular_file_at(directory / "version.txt", LinkRule::Follow) &&
         is_directory_at(directory / "Data", LinkRule::Follow);
}

// Needs exactly three numeric parts and returns the trimmed text as written, not rebuilt from
// numbers: "1.02.3" followed by a line feed gives "1.02.3". "1.2" ends with two parts and gives
// nothing.
std::optional<std::string> parse_source_version(std::string_view bytes) {
  if (bytes.size() > kVersionReadLimit) bytes = bytes.substr(0, kVersionReadLimit);
  if (!is_valid_utf8(bytes)) return std::nullopt;
  const std::string_view text = trim_unicode_white_space(bytes);
  std::size_t parts = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? text.npos : dot - start);
    if (!parse_version_part(part) || ++parts > 3) return std::nullopt;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (parts != 3) return std::nullopt;
  return std::string(text);
}

std::optional<std::string> configuration_from_name(std::string_view name) {
  // The order of this list decides, not the position in the name: "DevDebug" yields "Debug".
  // Matching is case-sensitive, so "debug" yields nothing.
  for (const char* word : {"Debug", "Dev", "Shipping"}) {
    if (name.find(word) != std::string_view::npos) return std::string(word);
  }
  return std::nullopt;
}

std::expected<EngineBuild, EngineError> inspect_engine_build(const std::filesystem::path& binary_dir,
                                                             const std::optional<std::filesystem::path>& sdk_root) {
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(binary_dir));

  EngineBuild build;
  for (Tool tool : kAllTools) {
    if (tool_executable_path(canonical, tool)) build.tools.push_back(tool);
  }
  // The tools were collected in kAllTools order, so testing just the first one relies on Editor
  // and Player standing ahead of the others there.
  if (build.tools.empty() || (build.tools.front() != Tool::Editor && build.tools.front() != Tool::Player)) {
    return std::unexpected(EngineError::invalid(kNoEditorOrPlayer));
  }

  std::optional<std::filesystem::path> kept_root;
  // A root without both markers is dropped silently, and the build is still accepted without root
  // or version.
  if (sdk_root && is_sdk_root(*sdk_root)) {
    kept_root = *sdk_root;
    // An unreadable or malformed version file leaves source_version empty and does not fail the
    // inspection.
    if (auto bytes = read_version_prefix(*sdk_root / "version.txt")) build.source_version = parse_source_version(*bytes);
  }

  // realpath never leaves a trailing slash, so the file name is the last component.
  const std::string last = canonical.filename().native();
  // A name that is not valid UTF-8 is searched as empty text, which matches no configuration.
  build.configuration = configuration_from_name(is_valid_utf8(last) ? std::string_view(last) : std::string_view());

  build.binary_dir = ZOQ_TRY(engine_path_text(canonical));
  if (kept_root) build.sdk_root = ZOQ_TRY(engine_path_text(*kept_root));
  return build;
}

}  // namespace zoq::core::engine
