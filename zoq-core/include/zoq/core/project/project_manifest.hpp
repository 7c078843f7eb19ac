// The project manifest (`zoqProject`): locating it on disk, reading it within
// its size limit, decoding it and validating its small fixed structure into a
// ProjectManifest. It is the only way a manifest is read.
//
// `read_project_manifest` does blocking file-system work (run it on the
// blocking pool); the other functions are pure. All are safe from any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/openddl.hpp"

namespace zoq::core::project {

inline constexpr std::string_view kProjectManifestFileName = "zoqProject";
// Larger manifests are refused; the reader never reads more than one byte past.
inline constexpr std::size_t kProjectManifestLimit = 1024 * 1024;

struct ProjectManifest {
  std::string id;              // canonical lower-case hyphenated UUID, never nil
  std::string name;            // as written, surrounding white space kept
  std::string description;     // empty when absent
  std::string engine_version;  // the three numbers as written, joined by "."
  std::filesystem::path manifest_path;  // canonical path of the file, valid UTF-8
  std::optional<std::string> plugin_requirements;  // absent when missing or empty
  std::string runtime_plugins;   // default "RuntimeConfigs/Plugins.ddl"
  std::string plugin_selection;  // default "Editor/PluginSelection.ddl"; never in JSON

  bool operator==(const ProjectManifest&) const = default;
};

// The manifest of a `zoqProject` file or of the directory holding one. Errors:
// `Io` (canonicalisation, open, read) and `Invalid` with the reader's messages.
std::expected<ProjectManifest, ProjectError> read_project_manifest(const std::filesystem::path& path);

// Manifest bytes to ProjectManifest: UTF-8 check, leading byte-order marks
// skipped, then `parse_project_manifest_text`.
std::expected<ProjectManifest, ProjectError> decode_project_manifest(std::string_view bytes,
                                                                     std::filesystem::path manifest_path);

// Manifest text (UTF-8, byte-order marks already removed) to ProjectManifest.
std::expected<ProjectManifest, ProjectError> parse_project_manifest_text(std::string_view text,
                                                                         std::filesystem::path manifest_path);

// Whether `value` is a project-relative path: not empty, no leading "/", "\"
// or ">", no "\" or ":" anywhere, and no empty, "." or ".." segment.
bool is_valid_project_relative_path(std::string_view value);

// The decoded text of a body made of exactly one QuotedString, else `Invalid`
// "Expected exactly one string value".
std::expected<std::string, ProjectError> expect_single_string_value(std::span<const OpenDdlToken> body);

// The front end's form: id, name, description, engine_version, manifest_path,
// plugin_requirements (string or null), runtime_plugins, in this order. The
// path is valid UTF-8 by construction.
nlohmann::ordered_json project_manifest_json(const ProjectManifest& manifest);

}  // namespace zoq::core::project
