/*
 * Registers, selects and unregisters engine installations by pairing build checks with registry
 * queries. Registering and unregistering hold the installation transaction lock from before their
 * first step until they return, while setting the default makes a single storage call without that
 * lock.
 */
#include "zoq/core/engine/engine_registration.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_discovery.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/storage/installation_registry_queries.hpp"

namespace zoq::core::engine {

std::filesystem::path managed_engines_directory(const ApplicationPaths& paths) {
  return paths.data / kManagedEnginesDirectory;
}

std::expected<EngineBuild, EngineError> register_engine(const ApplicationPaths& paths, const storage::Pool& pool,
                                                        const std::filesystem::path& selection) {
  const LockFile lock = ZOQ_TRY(open_installation_transaction_lock(paths.data));
  // The build must be accepted before the database is touched, so a rejected selection adds no
  // row. The row is then written from the paths in the returned build, not from the raw selection.
  EngineBuild build = ZOQ_TRY(register_external_engine_build(selection, managed_engines_directory(paths)));
  ZOQ_TRY(storage::storage_register_external_installation(pool, build.binary_dir, build.sdk_root));
  return build;
}

std::expected<void, EngineError> set_default_engine(const storage::Pool& pool, std::int64_t id) {
  ZOQ_TRY(storage::storage_set_default_installation(pool, id));
  return {};
}

std::expected<void, EngineError> unregister_engine(const ApplicationPaths& paths, const storage::Pool& pool,
                                                   std::int64_t id) {
  const LockFile lock = ZOQ_TRY(open_installation_transaction_lock(paths.data));
  ZOQ_TRY(storage::storage_unregister_installation(pool, id));
  return {};
}

}  // namespace zoq::core::engine
