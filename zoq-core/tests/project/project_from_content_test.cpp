// Project creation through a real archive tool (a child process) from
// content acquired over a repository signed by the TUF peer.
#include "zoq/core/project/project_from_content.hpp"

#include <asio/io_context.hpp>

#include "package_repository_fixture.hpp"
#include "zoq/core/maintenance/removal_paths.hpp"
#include "zoq/core/project/content_acquisition.hpp"
#include "zoq/core/project/plugin_environment.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"
#include "zoq/storage/project_queries.hpp"
#include "zoq/testing/background_work.hpp"
#include "zoq/testing/engine_build_tree.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;
using zoq::testing::read_file;
using zoq::testing::write_file;

// Copies the content project like the engine's tool: "-instantiate-project
// <content> -out <destination>"; `extra` runs after the copy.
std::string tool_script(std::string_view extra = "") {
  return "[ \"$1\" = -instantiate-project ] && [ \"$3\" = -out ] || exit 9\n"
         "mkdir -p \"$4\" && cp -R \"$2\"/. \"$4\"/ && echo \"copied into $4\" && pwd\n" +
         std::string(extra);
}

class ContentProjects : public PackageRepositoryFixture {
 protected:
  void SetUp() override {
    PackageRepositoryFixture::SetUp();
    build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
    zoq::testing::write_build_directory(bin, build);
    zoq::testing::write_engine_build(bin, {"zoqEditor"});
    set_tool(tool_script());
  }
  void set_tool(const std::string& body) {
    fs::remove(bin / "zoqArchiveTool");
    zoq::testing::write_engine_build(bin, {"zoqArchiveTool"}, body);
  }
  std::string acquire(const dist::VerifiedContentPackage& package) {
    auto acquired = acquire_content_package(paths, repository(), package.content.type, package.content.id,
                                            package.content.version.text());
    EXPECT_TRUE(acquired) << acquired.error().display();
    return acquired ? acquired->digest : std::string();
  }
  std::expected<storage::ProjectRecord, ProjectError> create(const fs::path& destination, const std::string& digest,
                                                             bool online = true) {
    std::optional<dist::repository::TrustedRepository> repo;
    if (online) repo.emplace(repository());
    return create_project_from_content(*app, installation, destination.native(), digest, repo ? &*repo : nullptr);
  }
  std::vector<fs::path> creation_logs() const {
    std::vector<fs::path> logs;
    for (const auto& entry : fs::directory_iterator(paths.logs))
      if (entry.path().filename().native().starts_with("create-project-")) logs.push_back(entry.path());
    return logs;
  }
};

TEST_F(ContentProjects, TheToolCreatesTheProjectWhichIsRegistered) {
  const std::string digest = acquire(sample());
  const fs::path destination = tmp / "Projects" / "New" / "Demo";  // its parent does not exist either
  fs::create_directories(tmp / "Projects");
  auto created = create(destination, digest, false);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->id, kContentProjectId);
  EXPECT_EQ(created->manifest_path, (fs::canonical(destination) / "zoqProject").native());
  EXPECT_EQ(read_file(destination / "Assets" / "readme.txt"), "Welcome.\n");
  const auto logs = creation_logs();
  ASSERT_EQ(logs.size(), 1u);
  // The tool's output lands in the log; it ran in the binary directory.
  EXPECT_EQ(read_file(logs[0]), "copied into " + destination.native() + "\n" + fs::canonical(bin).native() + "\n");
  EXPECT_FALSE(fs::exists(paths.data / "plugin-environments" / std::string(kContentProjectId)));

  // The same project again elsewhere: its id is taken.
  fs::remove_all(tmp / "Other");
  auto twice = create(tmp / "Other", digest, false);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().display(), "Project UUID already registered at another path; use Relocate if it was moved");
}

TEST_F(ContentProjects, DestinationsInsideTheStoreAreRefusedBeforeTheToolRuns) {
  const std::string digest = acquire(sample());
  fs::create_directory_symlink(paths.data / "package-store" / "objects", tmp / "link");
  for (const fs::path& inside : {paths.data / "package-store" / "objects" / "New", tmp / "link" / "a" / "b"}) {
    auto refused = create(inside, digest, false);
    ASSERT_FALSE(refused) << inside;
    EXPECT_EQ(refused.error().display(), "Choose a project folder outside the managed package store.");
  }
  EXPECT_TRUE(creation_logs().empty());
}

// The tool writes over what it finds: a destination that holds anything, or
// is anything but a directory, is refused before it runs, byte for byte kept.
TEST_F(ContentProjects, AnOccupiedDestinationIsRefusedBeforeTheToolRuns) {
  const std::string digest = acquire(sample());
  const fs::path kept = tmp / "Kept";
  write_file(kept / "zoqProject", "mine");
  write_file(kept / "Assets" / "readme.txt", "my notes");
  write_file(tmp / "file", "a file");
  fs::create_directories(tmp / "empty-target");
  fs::create_directory_symlink(tmp / "empty-target", tmp / "link");
  const std::string refused = "Choose a new or empty folder for the project.";
  for (const fs::path& occupied : {kept, fs::path(kept.native() + "/"), fs::path(kept.native() + "/."), tmp / "file",
                                   tmp / "link", fs::path((tmp / "link").native() + "/")}) {
    auto created = create(occupied, digest, false);
    ASSERT_FALSE(created) << occupied;
    EXPECT_EQ(created.error().display(), refused) << occupied;
  }
  EXPECT_EQ(read_file(kept / "zoqProject"), "mine");
  EXPECT_EQ(read_file(kept / "Assets" / "readme.txt"), "my notes");
  EXPECT_EQ(read_file(tmp / "file"), "a file");
  EXPECT_TRUE(fs::is_empty(tmp / "empty-target"));
  EXPECT_TRUE(creation_logs().empty());
  EXPECT_TRUE(storage::storage_list_projects(app->pool)->empty());

  // An empty directory is the tool's to fill.
  fs::create_directories(tmp / "Empty");
  auto created = create(tmp / "Empty", digest, false);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(read_file(tmp / "Empty" / "Assets" / "readme.txt"), "Welcome.\n");
}

// "link/../B" is B beside the link's target, as the operating system resolves
// the path the tool is given, whatever lies beside the link itself.
TEST_F(ContentProjects, ADestinationAfterALinkIsJudgedWhereTheToolWrites) {
  const std::string digest = acquire(sample());
  fs::create_directories(tmp / "srv" / "A");
  write_file(tmp / "srv" / "B" / "notes.txt", "mine");
  write_file(tmp / "home" / "C" / "notes.txt", "also mine");
  const fs::path link = tmp / "home" / "link";
  fs::create_directory_symlink(tmp / "srv" / "A", link);

  auto refused = create(link / ".." / "B", digest, false);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "Choose a new or empty folder for the project.");
  EXPECT_EQ(read_file(tmp / "srv" / "B" / "notes.txt"), "mine");
  EXPECT_FALSE(fs::exists(tmp / "srv" / "B" / "zoqProject"));
  EXPECT_TRUE(creation_logs().empty());

  // The occupied C beside the link is not where the tool writes.
  auto created = create(link / ".." / "C", digest, false);
  ASSERT_TRUE(created) << created.error().display();
  EXPECT_EQ(created->manifest_path, (fs::canonical(tmp / "srv" / "C") / "zoqProject").native());
  EXPECT_EQ(read_file(tmp / "srv" / "C" / "Assets" / "readme.txt"), "Welcome.\n");
  EXPECT_EQ(read_file(tmp / "home" / "C" / "notes.txt"), "also mine");
  EXPECT_FALSE(fs::exists(tmp / "home" / "C" / "zoqProject"));
}

TEST_F(ContentProjects, AFailingToolLeavesItsLogAndTheMessageNamesIt) {
  const std::string digest = acquire(sample());
  set_tool("echo broken >&2\nexit 3\n");
  auto failed = create(tmp / "Failed", digest, false);
  ASSERT_FALSE(failed);
  const auto logs = creation_logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(failed.error().display(),
            "Engine project creation failed (exit code: 3). See " + logs[0].native() + ".");
  EXPECT_EQ(read_file(logs[0]), "broken\n");
}

// A path that is not UTF-8 is shown with its other bytes as \xNN, as every
// message shows a path, so the page never sees them replaced.
TEST_F(ContentProjects, MessagesShowPathsThatAreNotUtf8ByTheirBytes) {
  const std::string digest = acquire(sample());
  write_file(tmp / "file\xff", "a file");
  app->paths.logs = tmp / "logs\xff";
  fs::create_directories(app->paths.logs);
  set_tool("exit 3\n");
  const auto failed = create(tmp / "Failed", digest, false);
  ASSERT_FALSE(failed);
  std::vector<fs::path> logs;
  for (const auto& entry : fs::directory_iterator(app->paths.logs)) logs.push_back(entry.path().filename());
  ASSERT_EQ(logs.size(), 1u);

  const struct {
    std::string shown;
    std::string expected;
  } cases[] = {
      {maintenance::inspect_removal_directory(tmp / "file\xff").error().display(),
       "removal blocked: not a normal directory: " + tmp.path().native() + "/file\\xFF"},
      {failed.error().display(), "Engine project creation failed (exit code: 3). See " + tmp.path().native() +
                                     "/logs\\xFF/" + logs[0].native() + "."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.shown, c.expected);
}

TEST_F(ContentProjects, PluginsOfTheContentProjectAreLockedForTheNewProject) {
  const std::string digest = acquire(template_package());
  auto offline = create(tmp / "Offline", digest, false);
  ASSERT_FALSE(offline);
  EXPECT_EQ(offline.error().display(), "The reference project requires a trusted repository for its plugins.");
  EXPECT_TRUE(creation_logs().empty());

  const fs::path destination = tmp / "Starter";
  auto created = create(destination, digest);
  ASSERT_TRUE(created) << created.error().display();
  const fs::path lock = destination / (std::string(zoq::testing::kRequirementsReference) + ".lock");
  const std::string lock_bytes = read_file(lock);
  const auto manifest = read_project_manifest(destination);
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(fs::exists(prepared_environment_index_path(paths.data, *manifest, lock_bytes)));

  // A tool that already wrote a lock: it is never replaced and the copy
  // stays unregistered.
  set_tool(tool_script("echo '{}' > \"$4/" + std::string(zoq::testing::kRequirementsReference) + ".lock\"\n"));
  auto forget = app->pool.call([](storage::Connection& c) { return c.execute("DELETE FROM projects"); });
  ASSERT_TRUE(forget);
  const fs::path second = tmp / "Second";
  auto refused = create(second, digest);
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().display().starts_with("Engine created a copy at " + second.native() +
                                                    ". Its dependency lock could not be published: "))
      << refused.error().display();
  EXPECT_EQ(read_file(second / (std::string(zoq::testing::kRequirementsReference) + ".lock")), "{}\n");
  EXPECT_TRUE(storage::storage_list_projects(app->pool)->empty());
}

TEST_F(ContentProjects, TheBuildMustProvideARegularArchiveTool) {
  const std::string digest = acquire(sample());
  EXPECT_EQ(create(tmp / "X", std::string(64, 'f'), false).error().display(),
            "install this sample or template before creating a project");
  fs::remove(bin / "zoqArchiveTool");
  fs::create_directory(bin / "zoqArchiveTool");
  EXPECT_EQ(create(tmp / "X", digest, false).error().display(), "ArchiveTool must be a regular Engine executable");
  build.entry_points.erase("archive-tool");
  zoq::testing::write_build_directory(bin, build);
  EXPECT_EQ(create(tmp / "X", digest, false).error().display(),
            "the selected Engine build does not provide ArchiveTool");
  EXPECT_FALSE(fs::exists(tmp / "X"));
}

// Kept by the run's `done`: when it ends, whether the store's maintenance
// lock could be taken then.
struct StoreFreeAtEnd {
  fs::path store_root;
  std::shared_ptr<std::optional<bool>> free;  // null once moved from
  StoreFreeAtEnd(fs::path root, std::shared_ptr<std::optional<bool>> into)
      : store_root(std::move(root)), free(std::move(into)) {}
  StoreFreeAtEnd(StoreFreeAtEnd&&) noexcept = default;
  ~StoreFreeAtEnd() {
    if (free) *free = dist::open_store_maintenance_lock(store_root, true).has_value();
  }
};

// A run whose next step is dropped unrun (its workers stopped at the
// launcher's end) never finishes: its caller hears of it as `done` ends, and
// by then the run has let the store go, as finish does.
TEST_F(ContentProjects, ARunDroppedUnfinishedFreesTheStoreBeforeItsCallerHears) {
  const std::string digest = acquire(sample());
  const fs::path store_root = store().root;
  auto free_at_end = std::make_shared<std::optional<bool>>();
  {
    asio::io_context workers;  // never run: the step after the checks stays queued
    start_project_from_content(*app, installation, (tmp / "Demo").native(), digest, nullptr, workers.get_executor(),
                               [end = StoreFreeAtEnd(store_root, free_at_end)](auto) {});
    ASSERT_TRUE(zoq::testing::wait_for_background_work());
    ASSERT_FALSE(dist::open_store_maintenance_lock(store_root, true)) << "the checks took no lock";
    ASSERT_FALSE(free_at_end->has_value()) << "heard before the run was dropped";
  }
  ASSERT_TRUE(free_at_end->has_value()) << "the dropped run kept its caller";
  EXPECT_TRUE(**free_at_end) << "heard while the run still held the store";
  EXPECT_FALSE(fs::exists(tmp / "Demo"));
}

}  // namespace
}  // namespace zoq::core::project
