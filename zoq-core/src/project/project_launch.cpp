/*
 * Starts engine tools, either the editor with no project for creating one or the editor or player
 * on a registered project. Opening runs as a chain of callbacks: the row is fetched on the calling
 * thread, the manifest is read on the blocking pool, the registered engines are listed, one is
 * chosen and the tool is started. A shared OpenRun carries the request and the caller's callback
 * through these steps. Each failure ends the chain by handing its error to that callback, so a
 * later step can rely on the earlier ones having passed.
 */
#include "zoq/core/project/project_launch.hpp"

#include <algorithm>

#include "zoq/base/blocking_continuation.hpp"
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

// Runs once the process exists, so a failed database write is logged and the launch still counts
// as a success.
void stamp_launched(const ApplicationState& application, std::string_view project_id) {
  if (auto stamped = storage::storage_mark_project_launched(application.pool, project_id); !stamped)
    ZOQ_LOG(log::Level::Warn, "zoq_core::project", "could not record successful project process spawn",
            {"error", stamped.error().display()});
}

// A project launch between its steps; `application` outlives it (the caller
// keeps it for `done`).
struct OpenRun {
  const ApplicationState& application;
  std::string project_id;
  // The caller's explicit choice; when empty, the installation stored in the project's row is
  // tried next.
  std::optional<std::int64_t> installation;
  Tool tool;
  // Lets an engine whose compatibility can't be determined through; it does not override a verdict
  // of Incompatible.
  bool allow_unknown;
  ProjectLaunchDone done;
};

// The installation to launch `manifest` with among the listed `candidates`.
std::expected<std::int64_t, ProjectError> choose_installation(const OpenRun& run, const storage::ProjectRecord& row,
                                                              const ProjectManifest& manifest,
                                                              std::vector<RegisteredEngine> candidates) {
  // The caller's choice wins over the stored one: with 7 requested and 3 in the row, 7 is wanted.
  // With neither, the search below goes by compatibility.
  const std::optional<std::int64_t> wanted = run.installation ? run.installation : row.installation_id;
  // The first match wins, so without a wanted id this order decides which compatible installation
  // is used.
  sort_installation_candidates(candidates);
  std::optional<RegisteredEngine> found;
  for (auto& c : candidates) {
    const bool match = wanted ? c.id == *wanted : build_offers_compatible_tool(c.build, manifest.engine_version, run.tool);
    if (match) {
      // Moving out of the list is fine because the loop stops here and the list isn't read again.
      found = std::move(c);
      break;
    }
  }
  // No match leaves the optional empty, and which helper judges it depends on whether a particular
  // id was wanted or a compatible engine was searched for.
  const RegisteredEngine chosen =
      ZOQ_TRY(wanted ? require_registered_installation(std::move(found))
                     : require_compatible_installation(std::move(found)));
  const engine::EngineBuild build = ZOQ_TRY(require_available_installation(chosen.build));
  // A match by id has not looked at the tools yet, so an explicitly wanted installation may lack
  // the requested one.
  if (std::find(build.tools.begin(), build.tools.end(), run.tool) == build.tools.end())
    return std::unexpected(ProjectError::invalid(kInstallationLacksTool));
  // A build without a source version counts as Unknown rather than Incompatible, so consent can
  // still let it run.
  const VersionCompatibility verdict = build.source_version
                                           ? engine_version_compatibility(manifest.engine_version, *build.source_version)
                                           : VersionCompatibility::Unknown;
  if (verdict == VersionCompatibility::Incompatible)
    return std::unexpected(ProjectError::invalid(kIncompatibleSourceVersion));
  if (verdict == VersionCompatibility::Unknown && !run.allow_unknown)
    return std::unexpected(ProjectError::invalid(kUnknownVersionNeedsConsent));
  return chosen.id;
}

// The callback holds its own reference to the run, which keeps the project id and the caller's
// callback alive until the start has finished.
void launch_chosen(const std::shared_ptr<OpenRun>& run, std::int64_t installation, std::filesystem::path manifest) {
  engine::start_engine_tool(
      run->application.engines, installation, run->tool, std::move(manifest), false, Environment::process(),
      [run](std::expected<engine::EngineProcess, EngineError> started) mutable {
        if (!started) return run->done(std::unexpected(ProjectError(std::move(started).error())));
        // Stamped before the callback runs, so the caller hears of the process only after the
        // launch time was written or its failure logged.
        stamp_launched(run->application, run->project_id);
        run->done(std::move(*started));
      });
}

}  // namespace

// No project is involved yet, so no row is read and no launch is stamped.
void start_project_creation(const ApplicationState& application, std::int64_t installation, ProjectLaunchDone done) {
  engine::start_engine_tool(application.engines, installation, Tool::Editor, std::nullopt, true,
                            Environment::process(),
                            [done = std::move(done)](std::expected<engine::EngineProcess, EngineError> started) mutable {
                              if (!started) return done(std::unexpected(ProjectError(std::move(started).error())));
                              done(std::move(*started));
                            });
}

// A wrong tool or a failed row lookup calls the callback before this function returns; later
// results arrive through the chained callbacks.
void start_project_open(const ApplicationState& application, std::string_view project_id,
                        std::optional<std::int64_t> installation, Tool tool, bool allow_unknown,
                        ProjectLaunchDone done) {
  if (tool != Tool::Editor && tool != Tool::Player)
    return done(std::unexpected(ProjectError::invalid(kProjectLaunchTools)));
  auto row = storage::storage_get_project(application.pool, project_id);
  if (!row) return done(std::unexpected(ProjectError(std::move(row).error())));
  // The id is copied into a string because the caller's view may be gone by the time the later
  // steps compare and stamp it.
  auto run = std::make_shared<OpenRun>(
      OpenRun{application, std::string(project_id), installation, tool, allow_unknown, std::move(done)});
  // The manifest read and the engines' inspection run on the blocking pool
  // and the registry query on the database's; nothing waits for them.
  std::filesystem::path path = row->manifest_path;
  // The path is a separate copy because the second callback takes the whole row by move.
  run_blocking_then(
      [path = std::move(path)] { return read_project_manifest(path); },
      [run, row = std::move(*row)](std::expected<std::expected<ProjectManifest, ProjectError>, TaskFailure> read) mutable {
        // Two layers can fail: the outer one is the task itself, the inner one is the manifest's
        // own error.
        if (!read) return run->done(std::unexpected(ProjectError(std::move(read).error())));
        if (!*read) return run->done(std::unexpected(std::move(*read).error()));
        auto manifest = std::make_shared<ProjectManifest>(std::move(**read));
        // Compared as plain text, so the id passed in must be written just as the manifest parser
        // formats it. A different project's file at the registered path stops the launch here.
        if (manifest->id != run->project_id)
          return run->done(std::unexpected(ProjectError::invalid("Manifest UUID changed")));
        engine::list_engines(run->application.pool, [run, row = std::move(row), manifest](engine::EngineListing listing) {
          if (!listing) return run->done(std::unexpected(ProjectError(std::move(listing).error())));
          auto chosen = choose_installation(*run, row, *manifest, std::move(*listing));
          if (!chosen) return run->done(std::unexpected(std::move(chosen).error()));
          // Uses the canonical path set while reading, not the one stored in the row.
          launch_chosen(run, *chosen, manifest->manifest_path);
        });
      });
}

}  // namespace zoq::core::project
