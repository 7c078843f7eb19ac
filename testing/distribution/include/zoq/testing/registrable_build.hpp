// A local Engine build that engine_register accepts and that the packages of
// plugin_fixtures and signed_packages suit: valid_build_manifest() with an
// "archive-tool" entry point, zoqArchiveTool, which instantiates a content
// project as the engine's tool does ("-instantiate-project <content> -out
// <destination>" copies the content into the destination). Under `disk`,
// zoq/Output/Bin/Dev holds zoqEditor.exe, the entry points zoqEditor,
// zoqPlayer (scripts that exit 0) and zoqArchiveTool, and
// zoqBuildManifest.json; zoq/ holds the SDK markers version.txt and Data.
// Throws when a file cannot be written.
#pragma once

#include <filesystem>

#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::testing {

// The manifest written as zoqBuildManifest.json.
distribution::BuildManifest registrable_build_manifest();

// The binary directory, to be given to engine_register.
std::filesystem::path write_registrable_build(const std::filesystem::path& disk);

}  // namespace zoq::testing
