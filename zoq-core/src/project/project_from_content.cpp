/*
 * Creates a project from installed content by running the engine's archive tool, then publishes
 * the project's plugin lock and registers it in the database. The work is split into checking,
 * acquiring plugins, starting the tool and finishing; the steps share one ContentCreation and must
 * run in that order, since later ones read what earlier ones stored. One entry point runs them on
 * the calling thread and waits there. The other runs them on the blocking pool, waits for the tool
 * through an executor and reports through a callback.
 */
#include "zoq/core/project/project_from_content.hpp"

#include <memory>
#include <optional>
#include <string>

#include <asio/post.hpp>
#include <fmt/format.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/blocking_continuation.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/current_directory.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/path_components.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/process_spawn.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/maintenance/installation_receipt.hpp"
#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/store/content_object_install.hpp"
#include "zoq/distribution/store/locked_plugin_acquisition.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/storage/project_registration_queries.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

// Made before the tool runs and used after it, when copy_project_requirements publishes the result
// for the new project.
struct PreparedLock {
  std::string requirements;  // the content project's requirements bytes
  // The lock in its serialized form. These bytes are written beside the new project's
  // requirements, and their digest names the index file, so both uses need the same text.
  std::string lock;
  // Lists the directories of the acquired packages in the order the acquisition returned them.
  dist::PluginEnvironmentIndex index;
};

// The tool's path comes from the build manifest's entry points, not from a fixed file name. It
// must name a regular file itself: a symbolic link is refused because the metadata is read without
// following it.
std::expected<std::filesystem::path, ProjectError> archive_tool_path(const std::filesystem::path& binary_dir,
                                                                     const dist::BuildManifest& build) {
  const auto entry = build.entry_points.find(std::string(kArchiveToolEntryPoint));
  if (entry == build.entry_points.end())
    return std::unexpected(ProjectError::invalid("the selected Engine build does not provide ArchiveTool"));
  const std::filesystem::path tool = binary_dir / entry->second.path;
  const auto metadata = ZOQ_TRY(metadata_no_follow(tool));
  // Missing metadata is not an error of the lookup, so it is turned into the usual file-not-found
  // error here.
  if (!metadata) return std::unexpected(IoError::from_errno(ENOENT));
  if (metadata->type != FileType::Regular)
    return std::unexpected(ProjectError::invalid("ArchiveTool must be a regular Engine executable"));
  return tool;
}

// Resolves and installs the packages the content project declares; nothing
// when it declares none.
std::expected<std::optional<PreparedLock>, ProjectError> prepare_content_plugins(
    const ApplicationPaths& paths, const dist::PackageStore& store, const ProjectManifest& content,
    const dist::BuildManifest& build, const dist::repository::TrustedRepository* repository) {
  if (!content.plugin_requirements) return std::nullopt;
  const auto requirements_paths = ZOQ_TRY(project_requirements_paths(content));
  PreparedLock prepared;
  // The exact bytes are kept, because the copy in the new project is later compared with them.
  prepared.requirements = ZOQ_TRY(read_metadata_file_1mib(requirements_paths.first));
  const auto requirements = ZOQ_TRY(dist::parse_project_plugin_requirements(prepared.requirements));
  // The same test as in project_declares_plugin_requirements: a file that lists nothing needs
  // neither a repository nor a lock.
  if (requirements.plugins.empty() && requirements.required_capabilities.empty() &&
      requirements.local_manifests.empty()) {
    return std::nullopt;
  }
  // Checked only after something is known to be declared, so content without plugins can be used
  // with a null repository.
  if (!repository)
    return std::unexpected(
        ProjectError::invalid("The reference project requires a trusted repository for its plugins."));
  const auto catalog = ZOQ_TRY(dist::load_signed_plugin_catalog(*repository, build));
  const dist::PluginLock lock =
      ZOQ_TRY(dist::resolve_project_plugins(prepared.requirements, build, catalog, nullptr, false));
  const dist::ArchiveCache cache = ZOQ_TRY(dist::open_archive_cache_under(paths.data));
  dist::AcquisitionOptions in_place;
  in_place.in_place = true;
  // The packages are in the store before the tool starts, and the returned roots go into the index
  // below.
  const auto roots = ZOQ_TRY(dist::acquire_locked_plugin_packages(store, lock, build, repository, cache, false, in_place));
  prepared.lock = ZOQ_TRY(dist::write_plugin_lock_json(lock));
  prepared.index.schema_version = 1;
  std::vector<std::string> root_texts = ZOQ_TRY(package_roots_to_text(roots));
  for (std::string& root : root_texts) prepared.index.roots.emplace_back(std::move(root));
  return prepared;
}

// The canonical form of an existing path; nothing when a component is missing.
std::expected<std::optional<std::filesystem::path>, IoError> canonical_if_present(const std::filesystem::path& path) {
  auto canonical = canonicalize(path);
  if (canonical) return std::move(*canonical);
  if (canonical.error().kind() == IoErrorKind::NotFound) return std::nullopt;
  return std::unexpected(canonical.error());
}

// The tool writes over whatever it finds, so the destination must be new or
// an empty directory, as an engine's installation destination must be new.
// It is judged as the operating system resolves the unfolded text the tool is
// given: every component before the last through links, so "link/../B" is B
// beside the link's target, not beside the link; the last component itself,
// never a link's target.
std::expected<void, ProjectError> check_destination_unoccupied(const std::filesystem::path& destination) {
  // A trailing separator leaves no file name: "/a/b/" is cut to "/a/b", so the name judged is "b".
  // The second condition leaves the root directory as it is.
  std::filesystem::path last = destination;
  if (!last.has_filename() && last.has_relative_path()) last = last.parent_path();
  const std::filesystem::path name = last.filename();
  std::optional<std::filesystem::path> judged;
  if (name == "." || name == "..") {
    // Such a name is the folder it resolves to, never a link.
    judged = ZOQ_TRY(canonical_if_present(last));
  } else if (const auto parent = ZOQ_TRY(canonical_if_present(last.parent_path()))) {
    // A link in the last place is then found as a link, not as a directory, and refused even if it
    // leads to an empty folder.
    judged = *parent / name;
  }
  // Still unset when the parent, or the folder a dot name stands for, does not exist; then nothing
  // can be in the way.
  if (!judged) return {};
  const auto found = ZOQ_TRY(metadata_no_follow(*judged));
  if (!found) return {};
  // An empty directory is accepted. One with entries, or anything that is not a directory, falls
  // through to the refusal below.
  if (found->type == FileType::Directory) {
    const std::vector<DirectoryEntry> entries = ZOQ_TRY(list_directory(*judged));
    if (entries.empty()) return {};
  }
  return std::unexpected(ProjectError::invalid("Choose a new or empty folder for the project."));
}

// The absolute destination, refused when its first existing ancestor lies in
// the store: the tool must never write into packages it copies from.
std::expected<std::filesystem::path, ProjectError> checked_destination(std::string_view text,
                                                                       const std::filesystem::path& data_dir) {
  const std::filesystem::path destination = ZOQ_TRY(absolute_path(std::filesystem::path(text)));
  // Made canonical because the probes below are too; comparing a resolved path with an unresolved
  // one could miss a store reached through a link.
  const std::filesystem::path store_root = ZOQ_TRY(canonicalize(dist::package_store_root(data_dir)));
  // Climbs until a path exists. For "/data/new/proj" where only "/data" exists, it tries the full
  // path, then "/data/new", then "/data", and compares that one with the store root.
  for (std::filesystem::path probe = destination;;) {
    auto canonical = canonicalize(probe);
    if (canonical) {
      if (path_starts_with_components(*canonical, store_root))
        return std::unexpected(ProjectError::invalid("Choose a project folder outside the managed package store."));
      break;
    }
    // Only a missing path lets the climb go on. With another error the place cannot be judged, so
    // the destination is refused.
    if (canonical.error().kind() != IoErrorKind::NotFound) return std::unexpected(canonical.error());
    if (!probe.has_relative_path()) break;
    probe = probe.parent_path();
  }
  ZOQ_TRY(check_destination_unoccupied(destination));
  return destination;
}

// What one creation carries from step to step; the maintenance lock is held
// from the first step to the last.
struct ContentCreation {
  // Borrowed: the application state must outlive the creation.
  const ApplicationState* application = nullptr;
  std::string destination_text;
  // Borrowed and possibly null. It is used only while plugins are acquired, and null is an error
  // only if the content declares some.
  const dist::repository::TrustedRepository* repository = nullptr;
  std::optional<dist::PackageStore> store;
  LockFile maintenance;
  std::filesystem::path content_dir;
  std::filesystem::path binary_dir;
  std::optional<dist::BuildManifest> build;
  std::filesystem::path tool;
  std::optional<ProjectManifest> content_manifest;
  // Empty when the content declares no plugins, in which case finishing skips the requirements and
  // the lock.
  std::optional<PreparedLock> prepared;
  std::filesystem::path destination;
  // Receives the tool's output and error stream, and is named in the message when the tool fails.
  std::filesystem::path log;
  ChildProcess child;
};

// File and database work: the content object, the build and its receipt,
// and the content project's manifest.
std::expected<void, ProjectError> check_content_creation(ContentCreation& creation, std::int64_t installation_id,
                                                         std::string_view digest) {
  const ApplicationState& application = *creation.application;
  auto store = ZOQ_TRY(dist::open_package_store_at_data_dir(application.paths.data));
  creation.store.emplace(std::move(store));
  // Taken before the content object is looked up and then kept in the creation, so the checks, the
  // transfers and the tool's reading all happen under it.
  creation.maintenance = ZOQ_TRY(dist::open_store_maintenance_lock(*creation.store, false));

  auto content = ZOQ_TRY(dist::store_verify_content_object(*creation.store, digest));
  // An object that is not in the store comes back as an empty result, not as an error, so it gets
  // a message of its own.
  if (!content) return std::unexpected(ProjectError::invalid("install this sample or template before creating a project"));
  creation.content_dir = content->project;

  const storage::InstallationRecord installation =
      ZOQ_TRY(storage::storage_get_installation(application.pool, installation_id));
  creation.binary_dir = installation.binary_dir;
  auto build = ZOQ_TRY(read_engine_build_manifest(creation.binary_dir));
  creation.build.emplace(std::move(build));
  creation.tool = ZOQ_TRY(archive_tool_path(creation.binary_dir, *creation.build));
  std::optional<std::filesystem::path> sdk_root;
  if (installation.sdk_root) sdk_root = *installation.sdk_root;
  // The verified receipt yields the installed components, which the compatibility check on the
  // next line needs together with the build manifest.
  const auto components = ZOQ_TRY(maintenance::verify_installation_receipt(creation.binary_dir, sdk_root, *creation.build));
  ZOQ_TRY(dist::check_content_engine_compatibility(content->content, *creation.build, components));
  auto content_manifest = ZOQ_TRY(read_project_manifest(creation.content_dir / kProjectManifestFileName));
  creation.content_manifest.emplace(std::move(content_manifest));
  return {};
}

// The plugins the content project needs: the signed catalog, the transfers
// and the installs, all on the calling thread (a blocking-pool task).
std::expected<void, ProjectError> acquire_content_plugins(ContentCreation& creation) {
  creation.prepared = ZOQ_TRY(prepare_content_plugins(creation.application->paths, *creation.store,
                                                      *creation.content_manifest, *creation.build,
                                                      creation.repository));
  return {};
}

// Returns as soon as the process is spawned. The caller must wait on the child and hand its exit
// result to finish_content_creation.
std::expected<void, ProjectError> start_archive_tool(ContentCreation& creation) {
  const ApplicationPaths& paths = creation.application->paths;
  // Judged here and not in the first step: acquiring plugins can take long, and the tool should
  // meet the folder in the state that was checked.
  creation.destination = ZOQ_TRY(checked_destination(creation.destination_text, paths.data));
  // A random id gives each run its own log file, so creations running at the same time do not
  // share one.
  const auto log_id = ZOQ_TRY(dist::random_uuid_v4());
  creation.log = paths.logs / ("create-project-" + dist::format_uuid(log_id) + ".log");
  const FileDescriptor output = ZOQ_TRY(create_new_file_for_writing(creation.log));
  const FileDescriptor error = ZOQ_TRY(duplicate_descriptor(output));
  SpawnRequest request;
  request.program = creation.tool;
  auto content = ZOQ_TRY(plain_local_drive_path(creation.content_dir));
  auto destination = ZOQ_TRY(plain_local_drive_path(creation.destination));
  request.arguments = {"-instantiate-project", std::move(content), "-out", std::move(destination)};
  request.working_directory = creation.binary_dir;
  // The request only points to the two descriptors. They are locals that live past the spawn call
  // and are closed when this function returns, so the parent does not keep the log open.
  request.output = &output;
  request.error = &error;
  creation.child = ZOQ_TRY(spawn_process(request));
  return {};
}

// After the tool: its exit code, the new project's lock and registration.
std::expected<storage::ProjectRecord, ProjectError> finish_content_creation(ContentCreation& creation,
                                                                            std::expected<int, IoError> exit) {
  const ApplicationState& application = *creation.application;
  // A failed wait is returned as an error here; a tool that ran and reported failure is handled by
  // the exit code below.
  const int code = ZOQ_TRY(std::move(exit));
  if (code != 0)
    return std::unexpected(ProjectError::invalid(
        fmt::format("Engine project creation failed (exit code: {}). See {}.", code, path_display(creation.log))));

  const std::filesystem::path new_manifest = creation.destination / kProjectManifestFileName;
  // The project folder already exists at this point and is left in place if publishing fails,
  // which is why the message names it.
  if (creation.prepared) {
    const PreparedLock& prepared = *creation.prepared;
    auto copied =
        copy_project_requirements(new_manifest, prepared.requirements, prepared.index, application.paths, prepared.lock);
    if (!copied)
      return std::unexpected(ProjectError::invalid(fmt::format(
          "Engine created a copy at {}. Its dependency lock could not be published: {}",
          path_display(creation.destination), copied.error().display())));
  }

  // Read from the new folder, because the id, name and version to register are those of the
  // created project, not of the content it came from.
  const ProjectManifest manifest = ZOQ_TRY(read_project_manifest(new_manifest));
  const std::vector<storage::ProjectRecord> projects = ZOQ_TRY(storage::storage_list_projects(application.pool));
  for (const storage::ProjectRecord& row : projects) {
    // The same id at the same path passes and goes on to the upsert. With another path the
    // registration is refused, so two folders do not share one id.
    if (row.id == manifest.id && row.manifest_path != manifest.manifest_path.native())
      return std::unexpected(
          ProjectError::invalid("Project UUID already registered at another path; use Relocate if it was moved"));
  }
  // Taken again for the registration, as a project import takes it.
  const LockFile registration = ZOQ_TRY(dist::open_store_maintenance_lock(*creation.store, false));
  return ZOQ_TRY(storage::storage_upsert_project(application.pool, manifest.id, manifest.manifest_path.native(),
                                                 manifest.name, manifest.engine_version));
}

// The asynchronous run: each file, database and network step on the
// blocking pool, the wait for the tool on `executor`, nothing blocked in
// between. The steps' closures keep the state alive past `done`, so `finish`
// frees what the creation holds (the store's maintenance lock, the
// repository with its provider.lock) before it answers.
struct AsyncCreation {
  // Declared first, so destroyed last: a run dropped unfinished (its next
  // step never run as the workers stop) is heard of as `done` ends, by then
  // with nothing held, as after finish.
  ContentCreationDone done;
  ContentCreation creation;
  std::shared_ptr<const dist::repository::TrustedRepository> repository;  // what creation.repository points to
  std::int64_t installation_id = 0;
  std::string digest;
  // Runs the hand-over from one step to the next and the wait for the tool; the steps themselves
  // run on the blocking pool.
  asio::any_io_executor executor;

  // Ends the run for success and failure alike. The callback is moved out first, so it can still
  // be called after the state has been emptied.
  void finish(std::expected<storage::ProjectRecord, ProjectError> outcome) {
    ContentCreationDone answer = std::move(done);
    {
      // The inner block exists for its closing brace: both locals are destroyed there, before the
      // callback runs. A callback that starts another creation at once therefore does not meet
      // this run's lock.
      ContentCreation released = std::move(creation);
      auto repository_released = std::move(repository);
    }
    answer(std::move(outcome));
    reach_test_point(kContentCreationAnsweredPoint);
  }
  void fail(ProjectError error) { finish(std::unexpected(std::move(error))); }

  // Runs one step on the blocking pool and, if it succeeds, the next one on the executor. The
  // closures hold a copy of the shared pointer, which is what keeps the run alive between steps;
  // no other owner is needed.
  template <class Step, class Next>
  static void on_pool(std::shared_ptr<AsyncCreation> self, Step step, Next next) {
    run_blocking_then([self, step]() { return step(*self); },
                      [self, next](std::expected<std::expected<void, ProjectError>, TaskFailure> ran) mutable {
                        // The outer result tells whether the pool task ran at all, the inner one
                        // what the step returned. Either failure ends the run, and the next step
                        // is not started.
                        if (!ran) return self->fail(ProjectError(std::move(ran).error()));
                        if (!*ran) return self->fail(std::move(*ran).error());
                        asio::post(self->executor, [self, next]() mutable { next(std::move(self)); });
                      });
  }

  // Checking and acquiring share one pool task. Starting the tool is a second one, after which
  // await_tool runs on the executor.
  static void start(std::shared_ptr<AsyncCreation> self) {
    on_pool(
        self,
        [](AsyncCreation& c) -> std::expected<void, ProjectError> {
          ZOQ_TRY(check_content_creation(c.creation, c.installation_id, c.digest));
          return acquire_content_plugins(c.creation);
        },
        [](std::shared_ptr<AsyncCreation> self) {
          on_pool(self, [](AsyncCreation& c) { return start_archive_tool(c.creation); }, await_tool);
        });
  }

  // The child belongs to the creation inside the run, and the wait callback holds the run, so the
  // process object stays alive until the exit is known.
  static void await_tool(std::shared_ptr<AsyncCreation> self) {
    ChildProcess& child = self->creation.child;
    child.async_wait(self->executor, [self](std::expected<int, IoError> exit) mutable {
      // Finishing reads files and the database, so it goes back to the pool and does not hold up
      // the executor.
      run_blocking_then(
          [self, exit = std::move(exit)]() mutable { return finish_content_creation(self->creation, std::move(exit)); },
          [self](std::expected<std::expected<storage::ProjectRecord, ProjectError>, TaskFailure> ran) {
            if (!ran) return self->fail(ProjectError(std::move(ran).error()));
            // The step's result is handed over whole: a project record and an error take the same
            // way to the callback.
            self->finish(std::move(*ran));
          });
    });
  }
};

}  // namespace

// Gives the new project the lock that was resolved for the content. The paths come from the new
// project's own manifest, so the index is filed under the new project's id.
std::expected<void, ProjectError> copy_project_requirements(const std::filesystem::path& manifest_path,
                                                            std::string_view content_requirements,
                                                            const dist::PluginEnvironmentIndex& index,
                                                            const ApplicationPaths& paths, std::string_view lock) {
  const ProjectManifest manifest = ZOQ_TRY(read_project_manifest(manifest_path));
  const auto [requirements_path, lock_path] = ZOQ_TRY(project_requirements_paths(manifest));
  const std::string copied_requirements = ZOQ_TRY(read_metadata_file_1mib(requirements_path));
  // The lock was resolved from the content's requirements and holds only for those bytes. If the
  // copy differs in any way, nothing is written.
  if (copied_requirements != content_requirements)
    return std::unexpected(ProjectError::invalid("The copied project requirements changed."));
  // Written before the lock, so that once the lock appears, the index named by its digest is
  // already there.
  ZOQ_TRY(write_plugin_environment_index(index, prepared_environment_index_path(paths.data, manifest, lock)));
  if (lock_path.parent_path().empty())
    return std::unexpected(ProjectError::invalid("The project lock has no parent directory."));
  // A lock the tool already wrote is never replaced.
  ZOQ_TRY(atomic_create_file(lock_path, lock));
  return {};
}

// Blocks the calling thread through the transfers and the whole run of the tool. The first step
// that fails ends it, and the store's maintenance lock goes with the local creation when the
// function returns.
std::expected<storage::ProjectRecord, ProjectError> create_project_from_content(
    const ApplicationState& application, std::int64_t installation_id, std::string_view destination_text,
    std::string_view digest, const dist::repository::TrustedRepository* repository) {
  ContentCreation creation;
  creation.application = &application;
  creation.destination_text = std::string(destination_text);
  creation.repository = repository;
  ZOQ_TRY(check_content_creation(creation, installation_id, digest));
  ZOQ_TRY(acquire_content_plugins(creation));
  ZOQ_TRY(start_archive_tool(creation));
  // The result of the wait is passed on unexamined; finish_content_creation sorts out a failed
  // wait and a nonzero exit code.
  return finish_content_creation(creation, creation.child.wait());
}

// Only sets up the run and starts it; the outcome, including a failed check, arrives through the
// callback. The application state is kept as a plain pointer and must outlive the run.
void start_project_from_content(const ApplicationState& application, std::int64_t installation_id,
                                std::string destination, std::string digest,
                                std::shared_ptr<const dist::repository::TrustedRepository> repository,
                                asio::any_io_executor executor, ContentCreationDone done) {
  auto run = std::make_shared<AsyncCreation>();
  run->creation.application = &application;
  run->creation.destination_text = std::move(destination);
  // The plain pointer is taken before the shared one is moved on the next line, since the move
  // leaves the parameter null. The run then owns the repository its creation points to.
  run->creation.repository = repository.get();
  run->repository = std::move(repository);
  run->installation_id = installation_id;
  run->digest = std::move(digest);
  run->executor = std::move(executor);
  run->done = std::move(done);
  AsyncCreation::start(std::move(run));
}

}  // namespace zoq::core::project
