/*
 * Finds projects below a directory with a depth-first walk bounded by the caller's limits, and
 * reads a known project's manifest again in place or at a new location. The walk keeps its own
 * stack of folders and gathers manifests and diagnostics side by side, so a folder or manifest
 * that cannot be read does not hide the projects found elsewhere.
 */
#include "zoq/core/project/project_discovery.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "project/unicode_text.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::project {

namespace {

// Compared exactly, including case, and only with names found while listing: a walk that is
// started in a folder called Output still examines it.
constexpr std::string_view kSkippedNames[] = {".git", "Output", "Workspace", "AssetCache", "node_modules"};

bool skipped(std::string_view name) { return std::ranges::find(kSkippedNames, name) != std::end(kSkippedNames); }

std::string path_text(const std::filesystem::path& path) { return detail::lossy_text(path.native()); }

struct Pending {
  std::filesystem::path directory;
  std::size_t depth = 0;
};

}  // namespace

// Fails only when the starting directory cannot be made canonical or when a listing breaks off
// with an error; other trouble is put into the diagnostics.
std::expected<ProjectDiscovery, ProjectError> discover_projects(const std::filesystem::path& directory,
                                                                const DiscoveryLimits& limits) {
  std::error_code error;
  const std::filesystem::path start = ZOQ_TRY(canonicalize(directory));

  ProjectDiscovery out;
  std::vector<Pending> stack{{start, 0}};
  std::set<std::filesystem::path> found;
  std::size_t examined = 0;
  while (!stack.empty()) {
    Pending current = std::move(stack.back());
    stack.pop_back();
    // Counts folders taken from the stack. With a limit of 2 the third one ends the walk, and the
    // projects found until then are still sorted and returned.
    if (++examined > limits.directories) {
      out.diagnostics.push_back(fmt::format("Discovery stopped at directory limit ({})", limits.directories));
      break;
    }
    // A failing check gives false, so such a folder is treated as one without a manifest and goes
    // on to the listing.
    if (std::filesystem::is_regular_file(current.directory / kProjectManifestFileName, error)) {
      auto manifest = read_project_manifest(current.directory);
      if (!manifest) {
        out.diagnostics.push_back(fmt::format("{}: {}", path_text(current.directory), manifest.error().display()));
      } else if (found.insert(manifest->manifest_path).second) {
        out.projects.push_back(std::move(*manifest));
      }
      continue;  // a project's own folders hold no further projects
    }
    // The start has depth 0. With listed_depth 2, folders at depth 3 are still checked for a
    // manifest, but their contents are not listed.
    if (current.depth > limits.listed_depth) continue;
    auto listing = DirectoryReader::open(current.directory, VanishedEntry::Report);
    if (!listing) {
      out.diagnostics.push_back(fmt::format("{}: {}", path_text(current.directory), listing.error().display()));
      continue;
    }
    // Both bounds are judged before the next read: an entry past them is
    // never read, so a read that would fail there fails nothing.
    for (std::size_t taken = 0; taken < limits.entries_per_directory && stack.size() < limits.pending; ++taken) {
      auto entry = listing->next();
      if (!entry) {
        if (listing->ended()) return std::unexpected(std::move(entry).error());
        continue;  // an entry that cannot be examined, or vanished, counts and is not entered
      }
      if (!*entry) break;
      // The entry's own type: links to directories are not entered.
      if ((*entry)->type != FileType::Directory || skipped((*entry)->name)) continue;
      stack.push_back({current.directory / (*entry)->name, current.depth + 1});
    }
  }
  // The stack visits folders in an order that depends on the directory listing, so the result is
  // sorted by path to be repeatable.
  std::ranges::stable_sort(out.projects, [](const ProjectManifest& a, const ProjectManifest& b) {
    return a.manifest_path.native() < b.manifest_path.native();
  });
  return out;
}

// A read error is returned as it is; a manifest that reads well but holds another id is refused,
// since the path now belongs to a different project.
std::expected<ProjectManifest, ProjectError> reread_project_manifest_task(std::string_view expected_id,
                                                                          const std::filesystem::path& manifest_path) {
  auto manifest = read_project_manifest(manifest_path);
  if (manifest && manifest->id != expected_id) return std::unexpected(ProjectError::invalid("Project UUID changed."));
  return manifest;
}

std::expected<ProjectManifest, ProjectError> relocate_project_manifest(const std::filesystem::path& old_manifest_path,
                                                                       const std::filesystem::path& new_path) {
  std::error_code error;
  const auto status = std::filesystem::status(old_manifest_path, error);
  if (!error && std::filesystem::exists(status)) {
    return std::unexpected(
        ProjectError::invalid("Original manifest still exists; refusing to replace it with a duplicate"));
  }
  // A missing original may be reported through the error code, and that is the expected case here.
  // With other errors it stays unknown whether the original still exists, so the relocation stops.
  if (error) {
    IoError io = IoError::from_error_code(error);
    if (io.kind() != IoErrorKind::NotFound) return std::unexpected(std::move(io));
  }
  return read_project_manifest(new_path);
}

}  // namespace zoq::core::project
