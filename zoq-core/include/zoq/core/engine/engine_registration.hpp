// Changes of the local engine registry by the user: registering an external
// build found on disk, choosing the default build and unregistering one.
//
// Registration and unregistration hold `installation-transactions.lock` (taken
// without waiting: another installation change makes them fail at once)
// around their file and database work; the default choice takes no file lock
// and relies on its one transaction. Registration inspects the selection and
// writes one statement. Registration and unregistration block on files (run
// them on the blocking pool); nothing is left changed after a failure.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <vector>

#include "zoq/core/application_paths.hpp"
#include "zoq/core/engine/engine_build.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/storage/pool.hpp"

namespace zoq::core::engine {

inline constexpr const char* kManagedEnginesDirectory = "engines";

// The managed engines directory: data/engines.
std::filesystem::path managed_engines_directory(const ApplicationPaths& paths);

// Inspects `selection` as one external build and registers or refreshes it.
// Errors: `Io` (the lock, canonicalisation), `Invalid` (managed directory,
// no Editor or Player, not Unicode), `Task`, `Storage`.
std::expected<EngineBuild, EngineError> register_engine(const ApplicationPaths& paths, const storage::Pool& pool,
                                                        const std::filesystem::path& selection);

// Makes `id` the default; `Storage` (row-not-found for an unknown id).
std::expected<void, EngineError> set_default_engine(const storage::Pool& pool, std::int64_t id);

// Removes `id` and re-elects a default when it was the default. Errors: `Io`
// (the lock), `Storage` (row-not-found for an unknown id).
std::expected<void, EngineError> unregister_engine(const ApplicationPaths& paths, const storage::Pool& pool,
                                                   std::int64_t id);

}  // namespace zoq::core::engine
