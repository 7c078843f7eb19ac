#include "zoq/core/application_state.hpp"

#include "zoq/base/log.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"

namespace zoq::core {

std::expected<ApplicationState, ApplicationError> open_application_storage(ApplicationPaths paths) {
  return open_application_storage(std::move(paths), {});
}

std::expected<ApplicationState, ApplicationError> open_application_storage(ApplicationPaths paths,
                                                                           storage::StorageOpenOptions options) {
  storage::Pool pool = ZOQ_TRY(storage::open_storage(paths.database, options));
  ZOQ_LOG(log::Level::Info, "zoq_core", "application storage initialized");
  // Archives that earlier builds cached under the cache directory belong
  // under the data directory; left behind, they would fill the disk unseen
  // and their partial downloads would never resume.
  if (auto moved = distribution::move_archive_cache(paths.cache, paths.data); !moved)
    ZOQ_LOG(log::Level::Warn, "zoq_core", "archive cache left under the cache directory",
            {"error", moved.error().display()});
  engine::EngineLauncher engines = engine::new_engine_launcher(pool, paths.logs, paths.data);
  project::ProjectRegistry projects(engines, paths.data, pool);
  return ApplicationState{std::move(paths), std::move(engines), std::move(projects), std::move(pool)};
}

}  // namespace zoq::core
