/*
 * Covers the file that lists the package roots of a plugin environment and the helpers around it.
 * The first tests write the index and compare its exact bytes, then make the write fail at chosen
 * places and check that the old file survives. The others derive paths from a project manifest,
 * take the lock that guards a project's package operation, read optional metadata, and ask whether
 * a project declares requirements. Manifests are built in memory, so only tests that touch the
 * disk need a temporary directory.
 */
#include "zoq/core/project/plugin_environment.hpp"

#include <gtest/gtest.h>

#include "zoq/core/project/environment_index_file.hpp"
#include "zoq/core/project/plugin_requirements_declared.hpp"
#include "zoq/testing/file_size_limit.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::project {
namespace {

namespace fs = std::filesystem;
namespace dist = distribution;

// The manifest file itself need not exist: the code under test works from the path and the fields
// set here.
ProjectManifest manifest_at(const fs::path& file, std::optional<std::string> requirements) {
  ProjectManifest m;
  m.id = "0f8fad5b-d9cb-469f-a165-70867728950e";
  m.manifest_path = file;
  m.plugin_requirements = std::move(requirements);
  return m;
}

dist::PluginEnvironmentIndex index_of(std::vector<std::string> roots) {
  dist::PluginEnvironmentIndex index;
  index.schema_version = 1;
  for (auto& r : roots) index.roots.emplace_back(std::move(r));
  return index;
}

// The serialised document, gathered from its pieces.
std::expected<std::string, dist::DistributionError> document_of(const dist::PluginEnvironmentIndex& index) {
  std::string document;
  // Accepts every piece, so an error from document_of can only come from the serialiser itself.
  // The text has no final line feed; the file writer adds that afterwards.
  const auto gather = [&](std::string_view piece) -> std::expected<void, IoError> {
    document += piece;
    return {};
  };
  auto serialised = serialize_plugin_environment_index(index, gather);
  if (!serialised) return std::unexpected(std::move(serialised).error());
  return document;
}

TEST(EnvironmentIndexFile, BytesAreExact) {
  struct Case {
    std::vector<std::string> roots;
    std::string body;
  };
  const std::vector<Case> cases = {
      {{}, "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-environment\",\n  \"roots\": []\n}"},
      {{"C:\\a"}, "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-environment\",\n  \"roots\": [\n"
                  "    \"C:\\\\a\"\n  ]\n}"},
      {{"/p/\"q\"\t\x01", "/r/\xc3\xa9t\xc3\xa9"},
       "{\n  \"schema_version\": 1,\n  \"kind\": \"plugin-environment\",\n  \"roots\": [\n"
       "    \"/p/\\\"q\\\"\\t\\u0001\",\n    \"/r/\xc3\xa9t\xc3\xa9\"\n  ]\n}"},
  };
  testing::TempDir tmp;
  for (const Case& c : cases) {
    // In the first round none of these parent directories exist, so the writer has to create them.
    const fs::path target = tmp / "plugin-environments" / "sub" / "index.json";
    ASSERT_TRUE(write_plugin_environment_index(index_of(c.roots), target));
    EXPECT_EQ(testing::read_file(target), c.body + "\n");
  }
  // The byte 0xff cannot occur in UTF-8, so the root has no JSON form and serialising fails.
  auto bad = document_of(index_of({"/x\xff"}));
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind(), dist::DistributionError::Kind::Json);
}

TEST(EnvironmentIndexFile, ReplacesAtomicallyAndAFailedRenameLeavesTheOldEntryAlone) {
  testing::TempDir tmp;
  const fs::path target = tmp / "env" / "index.json";
  ASSERT_TRUE(write_plugin_environment_index(index_of({"/old"}), target));
  ASSERT_TRUE(write_plugin_environment_index(index_of({"/new"}), target));
  EXPECT_NE(testing::read_file(target).find("/new"), std::string::npos);

  // A non-empty directory where the index should go: the rename fails.
  const fs::path blocked = tmp / "env" / "blocked.json";
  // Creates blocked.json as a directory with a file in it, which a rename of a plain file cannot
  // replace.
  testing::write_file(blocked / "keep", "kept");
  auto failed = write_plugin_environment_index(index_of({"/x"}), blocked);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind(), dist::DistributionError::Kind::Io);
  EXPECT_EQ(testing::read_file(blocked / "keep"), "kept");
  // The temporary file is created beside its target, so a failed rename must also clear it away.
  for (const auto& entry : fs::directory_iterator(tmp / "env"))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();

  // A bare file name has an empty parent path. It is refused rather than written into the current
  // directory.
  auto no_parent = write_plugin_environment_index(index_of({}), "index.json");
  ASSERT_FALSE(no_parent);
  EXPECT_EQ(no_parent.error().message(), "Launcher environment has no output directory");
}

TEST(EnvironmentIndexFile, AFailedWriteOfTheDocumentIsJsonAndOfItsLineFeedIo) {
  testing::TempDir tmp;
  const fs::path target = tmp / "env" / "index.json";
  ASSERT_TRUE(write_plugin_environment_index(index_of({"/old"}), target));
  const std::string old = testing::read_file(target);
  // The length of this text places the size limits below. It must come from the same roots as the
  // write under test, or the limits would cut at the wrong byte.
  const std::string document = *document_of(index_of({"/new"}));
  // The finished file is the document plus one line feed. Limits of 0 and one byte short of the
  // document cut into the document itself, while a limit of exactly its size lets it through and
  // stops only the line feed. The error kind differs accordingly.
  const struct {
    std::uint64_t limit;
    dist::DistributionError::Kind kind;
  } cases[] = {{0, dist::DistributionError::Kind::Json},
               {document.size() - 1, dist::DistributionError::Kind::Json},
               {document.size(), dist::DistributionError::Kind::Io}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.limit);
    std::expected<void, dist::DistributionError> written;
    {
      // Lives only for the write: the limit is lifted before the checks below read files or print
      // messages.
      const testing::FileSizeLimit limit(c.limit);
      written = write_plugin_environment_index(index_of({"/new"}), target);
    }
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().kind(), c.kind) << written.error().display();
    // Whichever byte failed, the target still holds the old text, because the new one never
    // replaces it until it is complete.
    EXPECT_EQ(testing::read_file(target), old);
    for (const auto& entry : fs::directory_iterator(tmp / "env"))
      EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
  }
}

TEST(PluginEnvironmentPaths, LayoutFollowsTheManifestAndTheLockBytes) {
  const ProjectManifest m = manifest_at("/p/Game/zoqProject", "RuntimeConfigs/Req.json");
  const auto paths = project_requirements_paths(m);
  ASSERT_TRUE(paths);
  // The requirements path is taken relative to the directory of the manifest, and the lock sits
  // beside it with .lock appended to the full name.
  EXPECT_EQ(paths->first, fs::path("/p/Game/RuntimeConfigs/Req.json"));
  EXPECT_EQ(paths->second, fs::path("/p/Game/RuntimeConfigs/Req.json.lock"));
  EXPECT_EQ(explicit_environment_index_path("/d", m), fs::path("/d/plugin-environments/" + m.id + ".json"));
  // Both texts are the same JSON apart from one space. Their paths must still differ, since the
  // name depends on the bytes of the lock and not on its meaning.
  const fs::path a = prepared_environment_index_path("/d", m, "{\"a\":1}");
  const fs::path b = prepared_environment_index_path("/d", m, "{\"a\": 1}");
  EXPECT_NE(a, b);
  EXPECT_EQ(a.parent_path(), fs::path("/d/plugin-environments/" + m.id));
  // The name is 64 characters derived from the lock, followed by the five of ".json".
  EXPECT_EQ(a.filename().string().size(), 64u + 5u);

  auto none = project_requirements_paths(manifest_at("/p/Game/zoqProject", std::nullopt));
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(), "project does not declare portable plugin requirements");
  // A manifest path without a directory part leaves nothing to resolve the requirements against.
  auto orphan = project_requirements_paths(manifest_at("zoqProject", "R.json"));
  ASSERT_FALSE(orphan);
  EXPECT_EQ(orphan.error().message(), "project has no manifest directory");
}

TEST(PluginEnvironmentPaths, PlainFormIsTheUtf8Text) {
  EXPECT_EQ(*plain_local_drive_path("/a\\b/c"), "/a\\b/c");
  auto bad = plain_local_drive_path("/a/\xff");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "plugin environment path is not Unicode");
  // One root that is not UTF-8 fails the whole list; the good root is not returned alone.
  auto roots = package_roots_to_text({"/x", "/y\xfe"});
  ASSERT_FALSE(roots);
}

TEST(PluginEnvironmentPaths, PrepareLockRefusesASecondHolderAtOnce) {
  testing::TempDir tmp;
  const ProjectManifest m = manifest_at(tmp / "Game" / "zoqProject", "R.json");
  {
    auto held = lock_project_package_operation(tmp / "data", m);
    ASSERT_TRUE(held) << held.error().display();
    // The second attempt comes from the same process and is still refused, at once and without
    // waiting for the first holder.
    auto second = lock_project_package_operation(tmp / "data", m);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().message(),
              "project package operation is already running: Resource temporarily unavailable (os error 11)");
  }
  {
    // Takes the lock file by its path, which shows that the operation uses this very file and
    // respects a holder other than itself.
    testing::LockHolder other(tmp / "data" / "plugin-environments" / m.id / "prepare.lock", true);
    EXPECT_FALSE(lock_project_package_operation(tmp / "data", m));
  }
  // Both holders have gone out of scope, so the lock can be taken again.
  EXPECT_TRUE(lock_project_package_operation(tmp / "data", m));
}

TEST(PluginEnvironmentPaths, OptionalMetadataReadTellsAbsenceFromFailure) {
  testing::TempDir tmp;
  auto missing = read_optional_metadata_file(tmp / "none.lock");
  ASSERT_TRUE(missing);
  // A missing file is a success without a value. Callers can thus treat absence as normal and
  // still stop on a real read error.
  EXPECT_FALSE(missing->has_value());
  // One byte above the limit is an error, while a file of exactly the limit is read in full.
  testing::write_file(tmp / "big", std::string(kMetadataFileLimit + 1, ' '));
  EXPECT_FALSE(read_optional_metadata_file(tmp / "big"));
  testing::write_file(tmp / "edge", std::string(kMetadataFileLimit, ' '));
  auto edge = read_optional_metadata_file(tmp / "edge");
  ASSERT_TRUE(edge);
  EXPECT_EQ((*edge)->size(), kMetadataFileLimit);
}

TEST(PreparedEnvironmentJson, KeysInOrderAndNullIndex) {
  PreparedEnvironment e{"p", "b", {"x", "y"}, std::nullopt};
  EXPECT_EQ(*prepared_environment_to_json(e), R"({"project":"p","engine_build":"b","artifacts":["x","y"],"index":null})");
  e.index = "/d/i.json";
  EXPECT_EQ(*prepared_environment_to_json(e), R"({"project":"p","engine_build":"b","artifacts":["x","y"],"index":"/d/i.json"})");
  // The path is checked when it is turned into text, so a bad byte makes the whole conversion fail
  // instead of producing altered output.
  e.index = "/d/\xff";
  auto bad = prepared_environment_to_json(e);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(), "path contains invalid UTF-8 characters");
}

TEST(PluginRequirementsDeclared, AnswersFromTheThreeLists) {
  testing::TempDir tmp;
  const fs::path file = tmp / "Game" / "zoqProject";
  // Without a requirements path the answer is no, and nothing is read: the file does not exist yet
  // at this point.
  EXPECT_FALSE(*project_declares_plugin_requirements(manifest_at(file, std::nullopt)));
  const std::string head = R"({"schema_version":1,"kind":"plugin-requirements",)";
  struct Case {
    std::string body;
    bool declares;
  };
  // All three bodies leave `plugins` empty. A single entry in either of the other two lists is
  // enough for a yes.
  const std::vector<Case> cases = {
      {head + R"("plugins":[],"required_capabilities":[],"local_manifests":[]})", false},
      {head + R"("plugins":[],"required_capabilities":["zoq.render.gpu"],"local_manifests":[]})", true},
      {head + R"("plugins":[],"required_capabilities":[],"local_manifests":["a/zoqPlugin.json"]})", true},
  };
  for (const Case& c : cases) {
    testing::write_file(tmp / "Game" / "R.json", c.body);
    auto answer = project_declares_plugin_requirements(manifest_at(file, "R.json"));
    ASSERT_TRUE(answer) << answer.error().display() << c.body;
    EXPECT_EQ(*answer, c.declares) << c.body;
  }
  fs::remove(tmp / "Game" / "R.json");
  // Tests the result itself and not the answer inside it: a requirements file that is named but
  // missing is an error, not a no.
  EXPECT_FALSE(project_declares_plugin_requirements(manifest_at(file, "R.json")));
}

}  // namespace
}  // namespace zoq::core::project
