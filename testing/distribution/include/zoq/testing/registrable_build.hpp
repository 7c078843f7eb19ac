// A local Engine build of valid_build_manifest() that engine_register accepts
// and that the packages of plugin_fixtures and signed_packages suit: under
// `disk`, zoq/Output/Bin/Dev holds zoqEditor.exe, the entry points zoqEditor
// and zoqPlayer (scripts that exit 0), the archive tool zoqArchiveTool (which
// copies a content project to its destination) and zoqBuildManifest.json, with
// the SDK markers version.txt and Data in zoq/. Throws when a file cannot be
// written.
#pragma once

#include <filesystem>

namespace zoq::testing {

// The binary directory, to be given to engine_register.
std::filesystem::path write_registrable_build(const std::filesystem::path& disk);

}  // namespace zoq::testing
