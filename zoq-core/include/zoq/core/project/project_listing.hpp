// The project list: every registered project with its manifest read again
// now, or the reason it could not be (the manifest on disk can change, move
// or vanish behind the launcher's back).
//
// `list_registered_projects` waits on nothing: the query runs on a database
// worker, which hands the rows at once to one blocking-pool task that reads
// the manifests, many at once on the blocking pool, and hands the entries on;
// `read_registered_project_manifests` is that task's body. Neither holds a
// lock; the entries reflect the rows as queried.
//
// Thread safety: safe from any thread; `done` runs on a blocking-pool thread,
// or on the database worker when the query fails.
#pragma once

#include <expected>
#include <functional>
#include <future>
#include <string_view>
#include <vector>

#include "zoq/core/module_errors.hpp"
#include "zoq/storage/pool.hpp"
#include "zoq/storage/project_list_entry.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::project {

// One entry per record, same order. An entry carries the manifest (its front
// end form) when it was read and has the record's id, else the diagnostic:
// the reader's display text, or "Manifest UUID changed". Records pass through
// unchanged (the stored name and version are not refreshed here).
std::vector<storage::ProjectListEntry> read_registered_project_manifests(std::vector<storage::ProjectRecord> records);

using ProjectListing = std::expected<std::vector<storage::ProjectListEntry>, ProjectError>;

// Lists the registry in its display order with every manifest re-read, then
// hands the result to `done`, with the performance event "project registry
// listed" written before on success. Errors: `Storage` when the query fails,
// `Task` when the blocking task fails; an unreadable manifest is never an
// error here.
void list_registered_projects(const storage::Pool& pool, std::move_only_function<void(ProjectListing)> done);
// The same as a future, for the tests and the benchmarks (bench/), which wait
// for the listing; the launcher itself answers from `done`.
std::future<ProjectListing> list_registered_projects(const storage::Pool& pool);

// Reached before each registered manifest is read, with its path as stored.
inline constexpr std::string_view kRegisteredManifestReadPoint = "project-list.manifest-read";

}  // namespace zoq::core::project
