// ApplicationState: the state every command receives (key `application`).
//
// Built once by open_application_storage and never replaced: the paths, the
// engine process service, the project registry and the database pool.
// Shared read-only between command tasks; its only mutable part is the
// process table inside EngineLauncher, behind that service's own mutex.
#pragma once

#include <expected>

#include "zoq/core/application_error.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/engine/engine_launcher.hpp"
#include "zoq/core/maintenance/process_check.hpp"
#include "zoq/core/project/project_registry.hpp"
#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/storage_open.hpp"

namespace zoq::core {

struct ApplicationState {
  ApplicationPaths paths;
  engine::EngineLauncher engines;
  project::ProjectRegistry projects;
  storage::Pool pool;
  // Settings of the client for HTTPS repositories. The launcher keeps the
  // defaults (the system's authorities); test programs give a loopback CA.
  distribution::repository::HttpsClientOptions https_client{};
  // The processes removal must find closed. The launcher sees the whole
  // machine; test programs narrow it to their own children, since other
  // programs of a shared machine would decide their outcome.
  maintenance::ProcessEnumerator processes = maintenance::system_process_enumerator();
};

// Opens and migrates the database at `paths.database` (the data directory
// exists already), writes "storage initialization completed" and
// "application storage initialized", and builds the state. Blocks the
// calling thread until done; needs no other thread of the caller's. Errors:
// ApplicationError::Storage holding StorageError::Database (the file, a
// pragma or the first connection failed) or StorageError::Migration.
std::expected<ApplicationState, ApplicationError> open_application_storage(ApplicationPaths paths);
// The same with test settings for the pool and the migrations.
std::expected<ApplicationState, ApplicationError> open_application_storage(ApplicationPaths paths,
                                                                           storage::StorageOpenOptions options);

}  // namespace zoq::core
