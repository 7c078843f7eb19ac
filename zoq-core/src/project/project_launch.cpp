#include "zoq/core/project/project_launch.hpp"

#include <algorithm>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/log.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_launch.hpp"
#include "zoq/core/engine/engine_registry.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/installation_selection.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/storage/project_queries.hpp"

namespace zoq::core::project {

using engine::RegisteredEngine;
using engine::Tool;

namespace {

// The installation and manifest a project's launch starts with.
struct ChosenLaunch {
  std::int64_t installation;
  std::filesystem::path manifest;
};

void stamp_launched(const ApplicationState& application, std::string_view project_id) {
  if (auto stamped = storage::storage_mark_project_launched(application.pool, project_id); !stamped)
    ZOQ_LOG(log::Level::Warn, "zoq_core::project", "could not record successful project process spawn",
            {"error", stamped.error().display()});
}

std::expected<ChosenLaunch, ProjectError> choose_launch(const ApplicationState& application,
                                                        std::string_view project_id,
                                                        std::optional<std::int64_t> installation, Tool tool,
                                                        bool allow_unknown) {
  if (tool != Tool::Editor && tool != Tool::Player) return std::unexpected(ProjectError::invalid(kProjectLaunchTools));
  const storage::ProjectRecord row = ZOQ_TRY(storage::storage_get_project(application.pool, project_id));
  auto read = BlockingPool::shared().run_blocking([path = row.manifest_path] { return read_project_manifest(path); });
  auto read_outcome = read.get();
  if (!read_outcome) return std::unexpected(ProjectError(std::move(read_outcome.error())));
  const ProjectManifest manifest = ZOQ_TRY(std::move(*read_outcome));
  if (manifest.id != project_id) return std::unexpected(ProjectError::invalid("Manifest UUID changed"));

  const std::optional<std::int64_t> wanted = installation ? installation : row.installation_id;
  std::vector<RegisteredEngine> candidates = ZOQ_TRY(engine::list_engines(application.pool).get());
  sort_installation_candidates(candidates);
  std::optional<RegisteredEngine> found;
  for (auto& c : candidates) {
    const bool match = wanted ? c.id == *wanted : build_offers_compatible_tool(c.build, manifest.engine_version, tool);
    if (match) {
      found = std::move(c);
      break;
    }
  }
  const RegisteredEngine chosen =
      wanted ? ZOQ_TRY(require_registered_installation(std::move(found)))
             : ZOQ_TRY(require_compatible_installation(std::move(found)));
  const engine::EngineBuild build = ZOQ_TRY(require_available_installation(chosen.build));
  if (std::find(build.tools.begin(), build.tools.end(), tool) == build.tools.end())
    return std::unexpected(ProjectError::invalid(kInstallationLacksTool));
  const VersionCompatibility verdict = build.source_version
                                           ? engine_version_compatibility(manifest.engine_version, *build.source_version)
                                           : VersionCompatibility::Unknown;
  if (verdict == VersionCompatibility::Incompatible)
    return std::unexpected(ProjectError::invalid(kIncompatibleSourceVersion));
  if (verdict == VersionCompatibility::Unknown && !allow_unknown)
    return std::unexpected(ProjectError::invalid(kUnknownVersionNeedsConsent));

  return ChosenLaunch{chosen.id, manifest.manifest_path};
}

}  // namespace

void start_project_creation(const ApplicationState& application, std::int64_t installation, ProjectLaunchDone done) {
  engine::start_engine_tool(application.engines, installation, Tool::Editor, std::nullopt, true,
                            Environment::process(),
                            [done = std::move(done)](std::expected<engine::EngineProcess, EngineError> started) mutable {
                              if (!started) return done(std::unexpected(ProjectError(std::move(started).error())));
                              done(std::move(*started));
                            });
}

void start_project_open(const ApplicationState& application, std::string_view project_id,
                        std::optional<std::int64_t> installation, Tool tool, bool allow_unknown,
                        ProjectLaunchDone done) {
  auto chosen = choose_launch(application, project_id, installation, tool, allow_unknown);
  if (!chosen) return done(std::unexpected(std::move(chosen).error()));
  engine::start_engine_tool(
      application.engines, chosen->installation, tool, chosen->manifest, false, Environment::process(),
      [&application, id = std::string(project_id), done = std::move(done)](
          std::expected<engine::EngineProcess, EngineError> started) mutable {
        if (!started) return done(std::unexpected(ProjectError(std::move(started).error())));
        stamp_launched(application, id);
        done(std::move(*started));
      });
}

}  // namespace zoq::core::project
