#include "setup.hpp"

#include <sqlite3.h>

#include <chrono>

#include "zoq/base/performance.hpp"

namespace zoq::desktop {

std::expected<std::shared_ptr<ApplicationState>, core::ApplicationError> open_application_storage_default(
    core::ApplicationPaths paths) {
  // Until the pool and migrations land: open the file and read its schema,
  // which is enough to refuse a file that is not a database.
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(paths.database.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
  if (rc == SQLITE_OK) rc = sqlite3_exec(db, "PRAGMA schema_version;", nullptr, nullptr, nullptr);
  if (rc != SQLITE_OK) {
    std::string text = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close(db);
    return std::unexpected(core::ApplicationError(storage::StorageError::database(std::move(text))));
  }
  sqlite3_close(db);
  return std::make_shared<ApplicationState>(ApplicationState{std::move(paths)});
}

std::expected<void, std::string> desktop_setup(core::ApplicationPaths paths, shell::Application& application,
                                               const StorageOpener& open_storage) {
  const auto start = std::chrono::steady_clock::now();
  auto state = open_storage(std::move(paths));
  if (!state) return std::unexpected(state.error().display());
  application.states().add(std::move(*state), "zoq_core::ApplicationState");
  application.states().add(std::make_shared<lifecycle::DistributionCancelState>(),
                           "zoq_launcher::lifecycle::DistributionCancelState");
  // The tray comes with its own module; without it the window lifecycle is
  // the normal one (a close quits).
  performance_event("desktop setup phase completed", {{"phase", "desktop_setup"}}, start);
  return {};
}

}  // namespace zoq::desktop
