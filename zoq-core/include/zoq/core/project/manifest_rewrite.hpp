// Editing a project manifest as text: `PluginRequirements` is set to a new
// project-relative path while every other byte (formatting, comments, field
// order, other fields, byte-order marks, line ends) stays as it was. Each edit
// is proved by parsing the result as a manifest before anyone writes it.
//
// `set_plugin_requirements_reference` is pure; `rewrite_plugin_requirements_reference`
// reads and atomically replaces the file (blocking: run on the blocking pool).
// Safe from any thread; concurrent writers of one manifest are detected, not
// serialised (the caller holds the project's own lock where it needs one).
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <utility>

#include "zoq/core/module_errors.hpp"
#include "zoq/core/project/project_manifest.hpp"

namespace zoq::core::project {

struct RewrittenManifest {
  std::string text;          // the complete new text
  ProjectManifest manifest;  // parsed from it
};

// The new text naming `reference` in `PluginRequirements` and the manifest
// parsed from it. Errors (`Invalid`): the tokenizer's, "Project manifest has no
// closing root", the parser's, and "Could not set the portable requirements
// reference into the Project root".
std::expected<RewrittenManifest, ProjectError> set_plugin_requirements_reference(
    std::string_view text, std::filesystem::path manifest_path, std::string_view reference);

// The decoder's description of the first UTF-8 fault of `bytes` ("invalid
// utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence
// from index I"), or nothing when the bytes are valid.
std::optional<std::string> utf8_fault_description(std::string_view bytes);

// Reads the manifest at `manifest_path` (a canonical `zoqProject` path, within
// the size limit), sets the reference and replaces the file atomically,
// keeping its mode bits. The file is read once more after the new content is
// on disk and before it is published; if it no longer holds the bytes first
// read, nothing is published and the result is `Invalid` `changed_message`.
// A manifest that is not UTF-8 gives `Invalid` "Invalid project manifest
// encoding: " and the decoder's description. Other errors: `Io`.
std::expected<ProjectManifest, ProjectError> rewrite_plugin_requirements_reference(
    const std::filesystem::path& manifest_path, std::string_view reference, std::string_view changed_message);

}  // namespace zoq::core::project
