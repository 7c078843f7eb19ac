/*
 * Starts an engine tool as a child process and reports the result through a callback or, in the
 * blocking form, as a return value. start_engine_tool first takes the installation's lease under
 * the transactions lock, then hands the slow preparation to the blocking pool. Preparation checks
 * the executable and project, builds the arguments and opens the log. The last step holds the
 * process table while it admits, spawns and records the child, then gives the child and the lease
 * to a watcher. A LaunchRun shared by the steps carries the lease and callback between them.
 */
#include "zoq/core/engine/engine_launch.hpp"

#include <array>
#include <cstdint>
#include <future>
#include <memory>

#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/process_spawn.hpp"
#include "zoq/base/random_bytes.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/engine/engine_build.hpp"
#include "zoq/core/engine/engine_lease.hpp"
#include "zoq/core/lock_files.hpp"
#include "zoq/core/project/launch_plugin_environment.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/core/project/plugin_requirements_declared.hpp"
#include "zoq/core/project/project_manifest.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::engine {

namespace {

constexpr std::string_view kManifestName = "zoqProject";

// Appends the project part of the argument vector.
std::expected<void, EngineError> project_arguments(const std::filesystem::path& project,
                                                   const std::filesystem::path& data_dir,
                                                   const std::filesystem::path& binary_dir, Tool tool,
                                                   std::vector<std::string>& arguments) {
  // Checked before the project is looked at, so another tool given a project fails even if that
  // project is valid.
  if (tool != Tool::Editor && tool != Tool::Player) return std::unexpected(EngineError::invalid(kProjectOnlyEditorPlayer));
  const std::filesystem::path canonical = ZOQ_TRY(canonicalize(project));
  // The selection may be the project directory or the manifest itself; "/p/game" and
  // "/p/game/zoqProject" lead to the same manifest.
  const std::filesystem::path manifest_path =
      is_directory_at(canonical, LinkRule::Follow) ? canonical / kManifestName : canonical;
  if (manifest_path.filename() != kManifestName || !is_regular_file_at(manifest_path, LinkRule::Follow))
    return std::unexpected(EngineError::invalid(kExpectedManifest));
  auto manifest = core::project::read_project_manifest(manifest_path);
  // The manifest error is flattened to its display text, so callers see an invalid-input error and
  // not the original type.
  if (!manifest) return std::unexpected(EngineError::invalid(manifest.error().display()));

  const bool declares = ZOQ_TRY(core::project::project_declares_plugin_requirements(*manifest));
  if (declares) {
    // Resolved against this build's directory, so the environment belongs to the pair of project
    // and engine. Failure here stops the launch before any log file is made.
    const auto environment =
        ZOQ_TRY(core::project::resolve_launch_plugin_environment(data_dir, *manifest, binary_dir));
    arguments.push_back("-plugin-environment");
    auto environment_path = ZOQ_TRY(core::project::plain_local_drive_path(environment));
    arguments.push_back(std::move(environment_path));
  }
  std::string manifest_text = manifest_path.native();
  // Tests the manifest's own field, not the `declares` result above. The manifest path then goes
  // through the same conversion as the environment path.
  if (manifest->plugin_requirements) manifest_text = ZOQ_TRY(core::project::plain_local_drive_path(manifest_path));
  std::filesystem::path argument(manifest_text);
  // The player is given the project's directory and the editor the manifest: for
  // "/p/game/zoqProject" the player receives "/p/game".
  if (tool == Tool::Player) {
    if (!argument.has_parent_path() || argument.parent_path() == argument)
      return std::unexpected(EngineError::invalid(kProjectHasNoParent));
    argument = argument.parent_path();
  }
  arguments.push_back("-project");
  arguments.push_back(argument.native());
  return {};
}

}  // namespace

std::expected<std::string, IoError> random_uuid_text() {
  distribution::Uuid uuid;
  ZOQ_TRY(fill_random(uuid.bytes));
  // These two lines set the version and variant bits of a random UUID and keep the other bits: a
  // byte of 0xff becomes 0x4f here and 0xbf in the next line.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return distribution::format_uuid(uuid);
}

// Does everything that can be done without the process table: it resolves paths, builds the
// arguments and opens the log, but starts nothing. The log comes last, so a refused executable or
// project leaves no log file behind.
std::expected<PreparedLaunch, EngineError> prepare_engine_launch(const std::filesystem::path& binary_dir,
                                                                 const std::filesystem::path& data_dir,
                                                                 const std::filesystem::path& logs_dir,
                                                                 const std::optional<std::filesystem::path>& project,
                                                                 bool create, Tool tool) {
  PreparedLaunch launch;
  launch.binary_dir = ZOQ_TRY(canonicalize(binary_dir));
  auto executable = tool_executable_path(launch.binary_dir, tool);
  if (!executable) return std::unexpected(EngineError::invalid(kExecutableMissing));
  launch.executable = std::move(*executable);
  if (!project) {
    // Other tools may start without a project.
    if (tool == Tool::Player) return std::unexpected(EngineError::invalid(kPlayerNeedsProject));
  } else {
    ZOQ_TRY(project_arguments(*project, data_dir, launch.binary_dir, tool, launch.arguments));
  }
  // Appended after the project arguments, and also when no project was given.
  if (create) launch.arguments.push_back("-createProject");
  if (tool == Tool::Mcp) launch.arguments.push_back("-gui");

  launch.process_id = ZOQ_TRY(random_uuid_text());
  // The process id is part of the file name, which ties an entry in the process table to its log.
  launch.log_path = logs_dir / ("process-" + launch.process_id + ".log");
  launch.output = ZOQ_TRY(create_new_file_for_writing(launch.log_path));
  // Standard output and standard error share one open file and its write position, so neither
  // stream overwrites the other.
  launch.error = ZOQ_TRY(duplicate_descriptor(launch.output));
  return launch;
}

std::expected<std::string, EngineError> child_search_path(const std::filesystem::path& binary_dir,
                                                          const std::optional<std::string>& launcher_path) {
  const std::string& first = binary_dir.native();
  // A colon separates PATH entries and cannot be escaped: "/opt/a:b" would be read as "/opt/a" and
  // "b".
  if (first.find(':') != std::string::npos)
    return std::unexpected(EngineError::invalid("path segment contains separator `:`"));
  // The build's directory goes first and so wins the lookup: "/opt/zoq" with "/usr/bin" gives
  // "/opt/zoq:/usr/bin".
  if (!launcher_path) return first;
  return first + ":" + *launcher_path;
}

namespace {

// One launch from the lease to the answer; owned by whichever step runs, so a
// step dropped unrun (a pool stopped at shutdown) frees it with its lease.
struct LaunchRun {
  // Declared first, so destroyed last: a run dropped unfinished is heard of
  // as `done` ends, by then without its lease, as after finish.
  LaunchDone done;
  // Held by value, because the steps run after start_engine_tool has returned and its reference
  // may be gone.
  EngineLauncher launcher;
  std::int64_t installation_id = 0;
  Tool tool{};
  std::optional<std::string> launcher_path;
  // Taken in start_engine_tool. It ends in finish when the launch fails and passes to the watcher
  // when the child runs.
  LockFile lease;

  // A start that failed still holds the installation's lease, and the steps'
  // closures keep this run alive past `done`: the lease is closed first.
  void finish(std::expected<EngineProcess, EngineError> outcome) {
    { LockFile released = std::move(lease); }
    // Moved to a local so that whatever the callback captured is released when this call ends, not
    // when the last closure drops the run.
    LaunchDone answer = std::move(done);
    reach_test_point(kLaunchAnsweringPoint);
    answer(std::move(outcome));
  }

  std::expected<EngineProcess, EngineError> start(ProcessTable::Locked& table, PreparedLaunch& prepared,
                                                  const asio::any_io_executor& executor) {
    // Admission, spawn and insertion happen under one hold of the table, so no other launch can
    // slip in between them.
    ZOQ_TRY(table.admit());
    // This and the log path conversion can fail, so both come before the spawn; afterwards an
    // early return would leave a running child that is not in the table.
    const std::string search_path = ZOQ_TRY(child_search_path(prepared.binary_dir, launcher_path));
    const std::string log_text = ZOQ_TRY(engine_path_text(prepared.log_path));
    SpawnRequest request{prepared.executable, prepared.arguments, prepared.binary_dir,
                         {{"PATH", search_path}}, &prepared.output, &prepared.error};
    ChildProcess child = ZOQ_TRY(spawn_process(request));
    EngineProcess process{prepared.process_id,
                          installation_id,
                          tool,
                          static_cast<std::uint32_t>(child.pid()),
                          "running",
                          std::nullopt,
                          log_text,
                          std::nullopt};
    // Inserted after the spawn, since the entry needs the child's pid and a failed spawn must
    // leave no entry.
    table.insert(process);
    { ProcessTable::Locked released = std::move(table); }
    // The table is already released here. The watcher takes over the child and the lease, so the
    // installation stays leased beyond this call.
    watch_engine_process(executor, std::move(child), launcher.process_table(), prepared.process_id, std::move(lease));
    return process;
  }
};

}  // namespace

// Answers through `done`. The lock, row lookup and lease run on the calling thread, so an error
// from them is delivered before this function returns; later results arrive from the steps.
void start_engine_tool(const EngineLauncher& launcher, std::int64_t installation_id, Tool tool,
                       const std::optional<std::filesystem::path>& project, bool create,
                       const Environment& environment, LaunchDone done) {
  // PATH is copied now because the environment is a reference that the later steps cannot rely on.
  auto run = std::make_shared<LaunchRun>(LaunchRun{{}, launcher, installation_id, tool, environment.get("PATH"), {}});
  std::string binary_dir;
  const auto locked = [&]() -> std::expected<void, EngineError> {
    LockFile transactions = ZOQ_TRY(open_installation_transaction_lock(launcher.data_dir()));
    const storage::InstallationRecord row = ZOQ_TRY(storage::storage_get_installation(launcher.pool(), installation_id));
    // Acquired while the transactions lock is still held, so the row just read and the lease
    // belong to the same locked stretch.
    run->lease = ZOQ_TRY(acquire_engine_lease(launcher.data_dir(), installation_id, LeaseMode::Shared));
    binary_dir = row.binary_dir;
    return {};
  }();  // the transactions lock ends before any slow work
  // run->done is still unset at this point, so the callback is used once, directly.
  if (!locked) return done(std::unexpected(locked.error()));
  run->done = std::move(done);

  run_blocking_then(
      [binary_dir = std::move(binary_dir), data_dir = launcher.data_dir(), logs_dir = launcher.logs_dir(), project,
       create, tool] { return prepare_engine_launch(binary_dir, data_dir, logs_dir, project, create, tool); },
      [run](std::expected<std::expected<PreparedLaunch, EngineError>, TaskFailure> outcome) mutable {
        // The outer error means that the pooled task itself failed; the inner one is an ordinary
        // refusal from prepare_engine_launch. Both go through finish, which gives up the lease
        // before answering.
        if (!outcome) return run->finish(std::unexpected(EngineError(std::move(outcome.error()))));
        if (!*outcome) return run->finish(std::unexpected(std::move(outcome->error())));
        // Shared with the lock callback, because the log descriptors inside must stay open until
        // the spawn has used them.
        auto prepared = std::make_shared<PreparedLaunch>(std::move(**outcome));
        auto executor = BlockingPool::shared().executor();
        run->launcher.processes().async_lock(executor, [run, prepared, executor](ProcessTable::Locked table) mutable {
          auto started = run->start(table, *prepared, executor);
          { ProcessTable::Locked released = std::move(table); }
          // The table is free on both paths by now: start releases it on success and the block
          // above after a failure, so the callback does not run under the table lock.
          run->finish(std::move(started));
        });
      });
}

// Holds the calling thread while the steps run elsewhere, then returns the outcome that the
// callback stored in the promise.
std::expected<EngineProcess, EngineError> launch_engine_tool(const EngineLauncher& launcher,
                                                             std::int64_t installation_id, Tool tool,
                                                             const std::optional<std::filesystem::path>& project,
                                                             bool create, const Environment& environment) {
  // The promise is shared with the steps: one dropped unrun breaks it instead
  // of leaving a reference behind.
  auto started = std::make_shared<std::promise<std::expected<EngineProcess, EngineError>>>();
  auto answer = started->get_future();
  start_engine_tool(launcher, installation_id, tool, project, create, environment,
                    [started](std::expected<EngineProcess, EngineError> outcome) { started->set_value(std::move(outcome)); });
  try {
    return answer.get();
  } catch (const std::future_error&) {
    return std::unexpected(EngineError(TaskFailure::cancelled(0)));
  }
}

}  // namespace zoq::core::engine
