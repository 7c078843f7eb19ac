/*
 * Finds, reads and validates a project manifest written in OpenDDL and turns it into a
 * ProjectManifest, or that into JSON. Reading resolves the path and limits the size, decoding
 * checks the encoding, and parsing splits the tokens into named fields, checks the known ones and
 * only then fills the result. The field helpers rely on that order, because they take the checked
 * shape of a field for granted. The first problem found ends the work with its error.
 */
#include "zoq/core/project/project_manifest.hpp"

#include <array>
#include <map>
#include <system_error>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "project/unicode_text.hpp"
#include "zoq/base/white_space.hpp"
#include "zoq/base/bounded_read.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/distribution/metadata/uuid.hpp"

namespace zoq::core::project {

namespace {

ProjectError invalid(std::string message) { return ProjectError::invalid(std::move(message)); }

// Each value stands for the OpenDDL type word that a field must be declared with.
enum class FieldType { UnsignedInt32, String };

struct KnownField {
  std::string_view name;
  FieldType type;
  // The string must pass is_valid_project_relative_path.
  bool path = false;
  // Matters only together with path: an empty string then skips the path check.
  bool empty_allowed = false;
};

// Validation order of the present fields.
constexpr std::array<KnownField, 13> kKnownFields = {{
    {"FormatVersion", FieldType::UnsignedInt32},
    {"ID", FieldType::String},
    {"EngineVersion", FieldType::UnsignedInt32},
    {"Name", FieldType::String},
    {"Description", FieldType::String},
    {"DataDirectories", FieldType::String, true},
    {"PluginSelection", FieldType::String, true},
    {"RuntimePlugins", FieldType::String, true},
    {"AssetProfiles", FieldType::String, true},
    {"CppSettings", FieldType::String, true},
    {"ActiveAssetProfile", FieldType::String},
    {"DefaultScene", FieldType::String, true, true},
    {"PluginRequirements", FieldType::String, true, true},
}};

// The body is a view into the token vector, without the outer braces, so the tokens must outlive
// each Field.
struct Field {
  std::string type;
  std::span<const OpenDdlToken> body;
};

using Fields = std::map<std::string, Field, std::less<>>;

// Walks the tokens once, collecting the named fields directly under the root. For Project { string
// $Name { "A" } } there are 8 tokens: i starts at 2 on the type, j moves from the name at 3 to the
// brace at 4, the body is token 5 and k stops at 6. Then i is 7, the root's closing brace, and the
// walk ends.
std::expected<Fields, ProjectError> root_fields(const std::vector<OpenDdlToken>& tokens) {
  const std::size_t n = tokens.size();
  if (n < 2 || tokens[0].word() == nullptr || tokens[0].word()->text != "Project" || !tokens[1].is_open_brace()) {
    return std::unexpected(invalid("Expected one Project root"));
  }
  Fields fields;
  std::size_t i = 2;
  while (true) {
    if (i >= n) return std::unexpected(invalid("Expected OpenDDL field"));
    if (tokens[i].is_close_brace()) {
      // The root's closing brace must be the last token, so a second root is refused too.
      if (i + 1 < n) return std::unexpected(invalid("Unexpected content after Project root"));
      return fields;
    }
    const OpenDdlToken::Word* type = tokens[i].word();
    if (type == nullptr) return std::unexpected(invalid("Expected OpenDDL field"));
    std::size_t j = i + 1;
    std::optional<std::string> name;
    if (j < n) {
      // The name is optional; its leading sign is dropped, so $Name and %Name are the same field.
      if (const auto* word = tokens[j].word(); word && (word->text.starts_with('$') || word->text.starts_with('%'))) {
        name = word->text.substr(1);
        ++j;
      }
    }
    if (j >= n || !tokens[j].is_open_brace()) return std::unexpected(invalid("Expected field body"));
    const std::size_t body_start = j + 1;
    // The field's opening brace is already counted. Nested braces raise and lower the depth, and
    // only the one that brings it to 0 closes the field.
    std::size_t depth = 1;
    std::size_t k = body_start;
    for (; k < n; ++k) {
      if (tokens[k].is_open_brace()) {
        // The depth is lowered only when the token is a closing brace, because the second operand
        // isn't evaluated otherwise.
        ++depth;
      } else if (tokens[k].is_close_brace() && --depth == 0) {
        break;
      }
    }
    if (k >= n) return std::unexpected(invalid("Unclosed OpenDDL field"));
    // A field without a name is skipped, though its braces still had to match.
    if (name) {
      const std::span<const OpenDdlToken> body(tokens.data() + body_start, k - body_start);
      // An existing key is left as it was and reported by the flag, so a repeated name is an error
      // and no value silently wins.
      if (!fields.emplace(*name, Field{type->text, body}).second) {
        return std::unexpected(invalid(fmt::format("Duplicate field {}", *name)));
      }
    }
    i = k + 1;
  }
}

// Accepts the UUID with or without braces and returns it in one fixed format, which lets other
// code compare ids as text.
std::expected<std::string, ProjectError> project_id(std::string_view written) {
  std::string_view text = trim_unicode_white_space(written);
  while (text.starts_with('{')) text.remove_prefix(1);
  while (text.ends_with('}')) text.remove_suffix(1);
  // Removing the braces can expose more white space: "{ x }" leaves " x " at this point.
  text = trim_unicode_white_space(text);
  const auto uuid = distribution::parse_uuid(text);
  if (!uuid) return std::unexpected(invalid("Invalid project UUID"));
  if (uuid->is_nil()) return std::unexpected(invalid("Project UUID must not be zero"));
  return distribution::format_uuid(*uuid);
}

const Field* find(const Fields& fields, std::string_view name) {
  const auto it = fields.find(name);
  return it == fields.end() ? nullptr : &it->second;
}

// The returned pointer refers into the map and is valid only as long as the map is.
std::expected<const Field*, ProjectError> required(const Fields& fields, std::string_view name) {
  const Field* field = find(fields, name);
  if (field == nullptr) return std::unexpected(invalid(fmt::format("Missing {}", name)));
  return field;
}

// Call this only for fields listed as String, and only after the validation loop in
// parse_project_manifest_text. Otherwise the body may be empty or its first token may not be a
// string.
std::optional<std::string> optional_string(const Fields& fields, std::string_view name) {
  const Field* field = find(fields, name);
  if (field == nullptr) return std::nullopt;
  return field->body.front().quoted_string()->value;  // checked to be one string
}

// The body must be three words separated by two commas, so 5, 4, 1 is five tokens and becomes
// "5.4.1". The validation loop checks only the type word of this field, so its shape is checked
// here.
std::expected<std::string, ProjectError> engine_version(const Field& field) {
  const auto& b = field.body;
  if (b.size() != 5 || !b[0].word() || !b[1].is_comma() || !b[2].word() || !b[3].is_comma() || !b[4].word()) {
    return std::unexpected(invalid("EngineVersion must contain three unsigned integers"));
  }
  std::string text = fmt::format("{}.{}.{}", b[0].word()->text, b[2].word()->text, b[4].word()->text);
  if (!parse_engine_version(text)) return std::unexpected(invalid("Invalid engine version"));
  return text;
}

}  // namespace

bool is_valid_project_relative_path(std::string_view value) {
  if (value.empty()) return false;
  if (value.front() == '/' || value.front() == '\\' || value.front() == '>') return false;
  // Refusing a colon anywhere also rules out drive prefixes such as C:/x.
  if (value.find_first_of("\\:") != std::string_view::npos) return false;
  std::size_t begin = 0;
  // Checks one part per round. In "Scenes/Main" the slash is at 6, so "Scenes" is checked, begin
  // becomes 7 and "Main" is the last part. Both "a//b" and "a/" fail because they have an empty
  // part.
  while (true) {
    const std::size_t slash = value.find('/', begin);
    const std::string_view part = value.substr(begin, slash == std::string_view::npos ? value.npos : slash - begin);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    begin = slash + 1;
  }
}

std::expected<std::string, ProjectError> expect_single_string_value(std::span<const OpenDdlToken> body) {
  if (body.size() != 1 || body.front().quoted_string() == nullptr) {
    return std::unexpected(invalid("Expected exactly one string value"));
  }
  return body.front().quoted_string()->value;
}

std::expected<ProjectManifest, ProjectError> parse_project_manifest_text(std::string_view text,
                                                                         std::filesystem::path manifest_path) {
  // Kept in a local until the end because the fields below only point into these tokens.
  const OpenDdlTokens tokens = ZOQ_TRY(tokenize_openddl(text));
  const Fields fields = ZOQ_TRY(root_fields(tokens.tokens));

  // Fields that are present are checked before missing ones are reported, and names outside the
  // table are ignored.
  for (const KnownField& known : kKnownFields) {
    const Field* field = find(fields, known.name);
    if (field == nullptr) continue;
    const std::string_view type_word = known.type == FieldType::String ? "string" : "unsigned_int32";
    if (field->type != type_word) return std::unexpected(invalid(fmt::format("Incorrect type for {}", known.name)));
    if (known.type != FieldType::String) continue;
    const std::string value = ZOQ_TRY(expect_single_string_value(field->body));
    // An empty DefaultScene passes here, while an empty DataDirectories is refused.
    if (known.path && !(known.empty_allowed && value.empty()) && !is_valid_project_relative_path(value)) {
      return std::unexpected(invalid(fmt::format("Invalid relative path in {}", known.name)));
    }
  }

  const Field* format = ZOQ_TRY(required(fields, "FormatVersion"));
  // Compared as text: the body has to be the single word 1.
  if (format->body.size() != 1 || format->body.front().word() == nullptr || format->body.front().word()->text != "1") {
    return std::unexpected(invalid("Unsupported Project format version"));
  }

  ProjectManifest manifest;
  // Called only for its error; once past it, the optional on the next line has a value.
  ZOQ_TRY(required(fields, "ID"));
  manifest.id = ZOQ_TRY(project_id(*optional_string(fields, "ID")));

  ZOQ_TRY(required(fields, "Name"));
  manifest.name = *optional_string(fields, "Name");
  // Trimming serves only this test, and the name is stored as written.
  if (trim_unicode_white_space(manifest.name).empty()) {
    return std::unexpected(invalid("Project name must not be empty"));
  }

  const auto engine_version_field = ZOQ_TRY(required(fields, "EngineVersion"));
  manifest.engine_version = ZOQ_TRY(engine_version(*engine_version_field));
  manifest.description = optional_string(fields, "Description").value_or("");
  manifest.plugin_requirements = optional_string(fields, "PluginRequirements");
  // An empty string means the same as a missing field, so later code has one case to handle.
  if (manifest.plugin_requirements && manifest.plugin_requirements->empty()) manifest.plugin_requirements.reset();
  // The defaults here and below apply only to missing fields, since an empty path was already
  // refused in the loop.
  manifest.plugin_selection = optional_string(fields, "PluginSelection").value_or("Editor/PluginSelection.ddl");
  manifest.runtime_plugins = optional_string(fields, "RuntimePlugins").value_or("RuntimeConfigs/Plugins.ddl");
  manifest.manifest_path = std::move(manifest_path);
  return manifest;
}

std::expected<ProjectManifest, ProjectError> decode_project_manifest(std::string_view bytes,
                                                                     std::filesystem::path manifest_path) {
  // Checked on the raw bytes, before byte order marks are skipped and the text is tokenized.
  if (!is_valid_utf8(bytes)) return std::unexpected(invalid("Project manifest is not UTF-8"));
  return parse_project_manifest_text(detail::skip_byte_order_marks(bytes), std::move(manifest_path));
}

// Takes either the manifest file or its directory. The file name is checked on the canonical path
// rather than on the path as given.
std::expected<ProjectManifest, ProjectError> read_project_manifest(const std::filesystem::path& path) {
  std::error_code error;
  std::filesystem::path candidate = path;
  // With the error code overload a failed lookup doesn't throw; it counts as not being a
  // directory.
  if (std::filesystem::is_directory(path, error)) candidate = path / kProjectManifestFileName;
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(candidate));
  if (canonical.filename().native() != kProjectManifestFileName ||
      !std::filesystem::is_regular_file(canonical, error)) {
    return std::unexpected(invalid("Select an zoqProject file or its directory"));
  }
  // The extra byte tells a file of just the allowed size from a larger one: with a limit of 10, a
  // result of 10 bytes passes and 11 means too big, without reading the rest.
  auto bytes = read_file_prefix(canonical, kProjectManifestLimit + 1);
  if (!bytes) {
    // Swapped for something else since the check above.
    if (bytes.error().kind() == IoErrorKind::InvalidInput && !bytes.error().os_code()) {
      return std::unexpected(invalid("Select an zoqProject file or its directory"));
    }
    return std::unexpected(std::move(bytes).error());
  }
  if (bytes->size() > kProjectManifestLimit) return std::unexpected(invalid("Project manifest exceeds 1 MiB"));
  // The path later goes into JSON as a string, which must be valid UTF-8 to be written out.
  if (!is_valid_utf8(canonical.native())) return std::unexpected(invalid("Project path is not Unicode"));
  return decode_project_manifest(*bytes, canonical);
}

// Keys keep the order in which they are set here. Absent plugin requirements are written as null,
// so the key is present either way.
nlohmann::ordered_json project_manifest_json(const ProjectManifest& manifest) {
  nlohmann::ordered_json out;
  out["id"] = manifest.id;
  out["name"] = manifest.name;
  out["description"] = manifest.description;
  out["engine_version"] = manifest.engine_version;
  out["manifest_path"] = manifest.manifest_path.native();
  out["plugin_requirements"] =
      manifest.plugin_requirements ? nlohmann::ordered_json(*manifest.plugin_requirements) : nlohmann::ordered_json();
  out["runtime_plugins"] = manifest.runtime_plugins;
  return out;
}

}  // namespace zoq::core::project
