// Finding engine builds from a user's selection (a source root or a binary
// directory) and checking a selection before it is registered as an external
// build. File-system work only; every function blocks and belongs on the
// blocking pool. Nothing is written.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <vector>

#include "zoq/core/engine/engine_build.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::engine {

inline constexpr const char* kSelectSourceOrBinary = "Select an ZOQ source root or binary directory";
inline constexpr const char* kNoBuildsFound =
    "No ZOQ builds found. Select the actual binary output directory for custom CMake builds.";
inline constexpr const char* kManagedNotExternal = "Managed engine directories cannot be registered as external builds";

// Listing entries read from the scan directory, whatever they are.
inline constexpr std::size_t kDiscoveryEntryLimit = 1024;

// The nearest of `start` and its four nearest ancestors that holds a file
// `version.txt` and a directory `Data` (following links); nothing otherwise.
std::optional<std::filesystem::path> find_sdk_root(const std::filesystem::path& start);

// Every build reachable from `selection`: the scan directory (`Output/Bin`
// below the canonical selection when that is a directory, else the selection)
// and its first-level real directories among the first 1024 entries, each
// inspected with the selection's SDK root; ordered by `binary_dir` bytes, one
// per `binary_dir`. Errors: `Io` (selection not canonicalisable, scan
// directory not listable), `Invalid` kSelectSourceOrBinary (not a directory),
// `Invalid` kNoBuildsFound (nothing inspects).
std::expected<std::vector<EngineBuild>, EngineError> discover_engine_builds(const std::filesystem::path& selection);

// The selection itself inspected as one build with its SDK root, refused with
// `Invalid` kManagedNotExternal when it is or lies inside the (existing)
// managed engines directory, compared by components. Other errors: `Io`
// (canonicalisation) and those of inspect_engine_build.
std::expected<EngineBuild, EngineError> register_external_engine_build(const std::filesystem::path& selection,
                                                                       const std::filesystem::path& engines_dir);

}  // namespace zoq::core::engine
