// Which components of an engine build are installed: a managed build answers
// from its installation receipt once the receipt still describes the build on
// disk; a local build (no receipt) answers from the entry points whose
// executables are present.
//
// Blocking; safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zoq/core/project_error.hpp"
#include "zoq/distribution/release/build_manifest.hpp"

namespace zoq::core::maintenance {

// The receipt is zoqInstallation.json in `sdk_root` when set, else in
// `binary_dir`. Without one: the component of every entry point (name order,
// repeats kept) whose executable is a regular file. Errors: Io (metadata),
// PluginEnvironment (the receipt's reader), Invalid "the Engine build no
// longer matches its installation receipt".
std::expected<std::vector<std::string>, ProjectError> verify_installation_receipt(
    const std::filesystem::path& binary_dir, const std::optional<std::filesystem::path>& sdk_root,
    const distribution::BuildManifest& build);

}  // namespace zoq::core::maintenance
