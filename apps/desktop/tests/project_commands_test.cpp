/*
 * Runs the project commands by name through the fixture and checks their answers, the registered
 * rows and the files on disk. Writing a manifest with project() registers nothing; a row comes
 * from project_import, so the tests that act on a row import it first. State is read back through
 * project_list, the same way a caller would see it. Refusals are compared by code or by the whole
 * error object, and the list is then read again to show what stayed. The last test needs no
 * fixture and calls the JSON writer directly.
 */
#include "commands/project_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "log_capture.hpp"
#include "zoq/storage/storage_error.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/lock_holder.hpp"
#include "zoq/testing/project_manifest_file.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// The prefix is spelt out while the rest comes from the storage constant, so these comparisons
// follow a reworded constant but catch a changed prefix.
const std::string kRowNotFound = std::string("database operation failed: ") + storage::kRowNotFound;
// Two different IDs let two projects be registered side by side; a test that needs a clash writes
// kAlpha again at another path.
constexpr const char* kAlpha = "11111111-1111-4111-8111-111111111111";
constexpr const char* kBeta = "22222222-2222-4222-8222-222222222222";

class ProjectCommands : public CommandFixture {
 protected:
  // The path is returned in canonical form because the tests compare it as text with paths in the
  // answers. The manifest takes its version with commas: the default 1,2,3 comes back from the
  // commands as 1.2.3.
  fs::path project(std::string_view name, std::string_view id, std::string_view version = "1,2,3") {
    return fs::canonical(zoq::testing::write_project_manifest(dir_ / "projects" / name, id, name, version));
  }
  json list() { return ok("project_list"); }
  // A wrong count is recorded without stopping the test, since ASSERT cannot be used in a function
  // that returns a value. An empty list gives a null value, because indexing a const empty array
  // is undefined.
  json only() {
    const json items = list();
    EXPECT_EQ(items.size(), 1u);
    return items.empty() ? json() : items[0];
  }
  // The ID is taken from the first listed engine without a search, so this suits a test that
  // registers a single engine.
  std::int64_t register_engine() {
    const fs::path bin = dir_ / "engine";
    zoq::testing::write_engine_build(bin, {"zoqEditor.exe"});
    EXPECT_TRUE(ok("engine_register", {{"path", bin.string()}}).is_null());
    return ok("engine_list")[0]["id"];
  }
};

TEST_F(ProjectCommands, ImportedProjectsAreListedMarkedPinnedRelocatedAndForgotten) {
  EXPECT_EQ(list(), json::array());
  const fs::path manifest = project("Alpha", kAlpha);
  // A directory means its zoqProject file.
  EXPECT_EQ(call("project_import", {{"path", manifest.parent_path().string()}}).json, "null");
  // Both sides are dumped from a json object, which sorts its keys: the field order in the literal
  // does not matter, but a missing, additional or differently typed field fails.
  EXPECT_EQ(only().dump(), json::parse(R"({"id":")" + std::string(kAlpha) + R"(","manifest_path":")" +
                                       manifest.string() +
                                       R"(","name":"Alpha","engine_version":"1.2.3","installation_id":null,)"
                                       R"("favorite":false,"last_launched":null,"manifest":{"id":")" +
                                       kAlpha + R"(","name":"Alpha","description":"","engine_version":"1.2.3",)"
                                       R"("manifest_path":")" + manifest.string() +
                                       R"(","plugin_requirements":null,"runtime_plugins":"RuntimeConfigs/Plugins.ddl"},)"
                                       R"("diagnostic":null})")
                               .dump());
  for (const char* folder : {"objects", "inventory", "leases", "trash", "pins"})
    EXPECT_TRUE(fs::is_directory(data() / "package-store" / folder)) << "the store is opened, not only locked";

  const std::int64_t engine = register_engine();
  // Sent twice with the same value: the command sets the mark and does not toggle it, so the mark
  // is still true when it is read below.
  EXPECT_TRUE(ok("project_favorite", {{"id", kAlpha}, {"favorite", true}}).is_null());
  EXPECT_TRUE(ok("project_favorite", {{"id", kAlpha}, {"favorite", true}}).is_null());
  EXPECT_TRUE(ok("project_pin", {{"id", kAlpha}, {"installation", engine}}).is_null());
  // Just one engine is registered, so engine + 5 names none. The refused pin must leave the
  // earlier association, which the next check reads.
  EXPECT_EQ(failure("project_pin", {{"id", kAlpha}, {"installation", engine + 5}})["code"], "storage");
  EXPECT_EQ(only()["installation_id"], engine);

  // A second import refreshes the name and version and keeps the rest.
  zoq::testing::write_project_manifest(manifest.parent_path(), kAlpha, "Alpha Two", "1,4,0");
  EXPECT_TRUE(ok("project_import", {{"path", manifest.string()}}).is_null());
  json item = only();
  EXPECT_EQ(item["name"], "Alpha Two");
  EXPECT_EQ(item["engine_version"], "1.4.0");
  EXPECT_EQ(item["favorite"], true);
  EXPECT_EQ(item["installation_id"], engine);

  // Moved on disk: listed with the reader's reason, then relocated.
  const fs::path moved = dir_ / "moved" / "Alpha";
  fs::create_directories(moved.parent_path());
  fs::rename(manifest.parent_path(), moved);
  item = only();
  EXPECT_TRUE(item["manifest"].is_null());
  EXPECT_EQ(item["diagnostic"], "No such file or directory (os error 2)");
  EXPECT_TRUE(ok("project_relocate", {{"id", kAlpha}, {"path", moved.string()}}).is_null());
  item = only();
  // The path given was the directory; what is recorded is the canonical path of the zoqProject
  // file in it.
  EXPECT_EQ(item["manifest_path"], fs::canonical(moved / "zoqProject").string());
  EXPECT_TRUE(item["diagnostic"].is_null());
  EXPECT_EQ(item["favorite"], true);
  EXPECT_EQ(item["installation_id"], engine);

  // A pin without an installation argument clears the association.
  EXPECT_TRUE(ok("project_pin", {{"id", kAlpha}}).is_null());
  EXPECT_TRUE(only()["installation_id"].is_null());
  EXPECT_TRUE(ok("project_forget", {{"id", kAlpha}}).is_null());
  EXPECT_EQ(list(), json::array());
  // Forgetting drops the row and leaves the project's files on disk, which the import below relies
  // on.
  EXPECT_TRUE(fs::exists(moved / "zoqProject"));
  EXPECT_EQ(failure("project_forget", {{"id", kAlpha}}), error("storage", kRowNotFound));
  // Imported anew, it starts without mark or association.
  EXPECT_TRUE(ok("project_import", {{"path", moved.string()}}).is_null());
  EXPECT_EQ(only()["favorite"], false);
}

TEST_F(ProjectCommands, RegistrationRefusalsChangeNothing) {
  const fs::path alpha = project("Alpha", kAlpha);
  const fs::path beta = project("Beta", kBeta);
  ASSERT_TRUE(ok("project_import", {{"path", alpha.string()}}).is_null());
  ASSERT_TRUE(ok("project_import", {{"path", beta.string()}}).is_null());
  // The same ID as alpha at a second path while alpha's own file still exists, so neither import
  // nor relocation may move the row here.
  const fs::path copy = zoq::testing::write_project_manifest(dir_ / "copy", kAlpha, "Copy");
  // The same bytes under another file name, so the name alone is the reason for the refusal.
  const fs::path other_name = dir_ / "copy" / "zoqProject.txt";
  fs::copy_file(copy, other_name);
  const json before = list();

  struct Case {
    const char* command;
    json payload;
    json expected;
  };
  // The fifth case names an unregistered ID and a manifest that holds a different one; the missing
  // row is what gets answered.
  const Case cases[] = {
      {"project_import", {{"path", copy.string()}},
       error("invalid_input", "Project UUID already registered at another path; use Relocate if it was moved")},
      {"project_import", {{"path", other_name.string()}},
       error("invalid_input", "Select an zoqProject file or its directory")},
      {"project_relocate", {{"id", kAlpha}, {"path", copy.string()}},
       error("invalid_input", "Original manifest still exists; refusing to replace it with a duplicate")},
      {"project_relocate", {{"id", kAlpha}, {"path", alpha.string()}},
       error("invalid_input", "Original manifest still exists; refusing to replace it with a duplicate")},
      {"project_relocate", {{"id", "33333333-3333-4333-8333-333333333333"}, {"path", copy.string()}},
       error("storage", kRowNotFound)},
      {"project_favorite", {{"id", "unknown"}, {"favorite", true}}, error("storage", kRowNotFound)},
      {"project_pin", {{"id", "unknown"}, {"installation", nullptr}}, error("storage", kRowNotFound)},
  };
  for (const Case& c : cases) {
    // A new capture for each case, so the count of 1 belongs to that command alone.
    LogCapture log;
    EXPECT_EQ(failure(c.command, c.payload), c.expected) << c.command << " " << c.payload.dump();
    EXPECT_EQ(log.count("desktop command failed"), 1u);
  }

  // The ID changed on disk at a registered path: the unique path refuses it.
  zoq::testing::write_project_manifest(beta.parent_path(), "44444444-4444-4444-8444-444444444444", "Beta");
  EXPECT_EQ(failure("project_import", {{"path", beta.string()}})["code"], "storage");
  // Relocating onto a manifest of another project.
  fs::remove(alpha);
  // With alpha's file gone, the refusal about an existing original no longer applies and the ID
  // comparison decides.
  EXPECT_EQ(failure("project_relocate", {{"id", kAlpha}, {"path", beta.string()}}),
            error("invalid_input", "Relocated project UUID does not match"));

  json after = list();
  EXPECT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    // These two fields reflect the files, which the test has just deleted or rewritten. What is
    // left must equal the list taken before the refusals.
    after[i].erase("manifest");
    after[i].erase("diagnostic");
    json expected = before[i];
    expected.erase("manifest");
    expected.erase("diagnostic");
    EXPECT_EQ(after[i], expected);
  }
}

TEST_F(ProjectCommands, PackageMaintenanceHoldingTheStoreLockFailsImportAndRelocationOnly) {
  const fs::path alpha = project("Alpha", kAlpha);
  const fs::path beta = project("Beta", kBeta);
  ASSERT_TRUE(ok("project_import", {{"path", alpha.string()}}).is_null());
  // Removed so that relocation cannot be refused for an original that still exists; the held lock
  // has to be the reason.
  fs::remove(alpha);
  // Error 11 is what Linux gives when a non-blocking lock attempt finds the lock taken: the
  // commands fail at once and do not wait.
  const json held = error("io", "distribution I/O: Resource temporarily unavailable (os error 11)");
  {
    zoq::testing::LockHolder maintenance(data() / "package-store" / "maintenance.lock", true);
    EXPECT_EQ(failure("project_import", {{"path", beta.string()}}), held);
    EXPECT_EQ(failure("project_relocate", {{"id", kAlpha}, {"path", beta.string()}}), held);
    // These succeed under the exclusive hold, so they do not depend on the store lock. Forget
    // comes last because the other two need the row.
    EXPECT_TRUE(ok("project_favorite", {{"id", kAlpha}, {"favorite", true}}).is_null());
    EXPECT_TRUE(ok("project_pin", {{"id", kAlpha}, {"installation", nullptr}}).is_null());
    EXPECT_TRUE(ok("project_forget", {{"id", kAlpha}}).is_null());
  }
  {
    // Shared holders (other imports) do not exclude one another.
    zoq::testing::LockHolder other_import(data() / "package-store" / "maintenance.lock", false);
    EXPECT_TRUE(ok("project_import", {{"path", beta.string()}}).is_null());
  }
  // Alpha was forgotten and beta's first import refused, so the one row is beta from the import
  // under the shared hold.
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(ProjectCommands, ImportAndRelocationRefuseAStoreWhoseFoldersFailTheirCheck) {
  const fs::path alpha = project("Alpha", kAlpha);
  const fs::path beta = project("Beta", kBeta);
  ASSERT_TRUE(ok("project_import", {{"path", alpha.string()}}).is_null());
  const fs::path objects = data() / "package-store" / "objects";
  // The real folder is swapped for a link to a real directory. A check that followed links would
  // accept it; the expected refusal shows that the entry itself is examined.
  fs::remove(objects);
  fs::create_directory(dir_ / "elsewhere");
  fs::create_directory_symlink(dir_ / "elsewhere", objects);
  // The tail is appended as text, because making the whole path canonical would follow the link to
  // elsewhere.
  const json refused = error("metadata", "invalid distribution metadata: unexpected local plugin path type: " +
                                             fs::canonical(data()).string() + "/package-store/objects");
  EXPECT_EQ(failure("project_import", {{"path", beta.string()}}), refused);
  EXPECT_EQ(failure("project_relocate", {{"id", kAlpha}, {"path", beta.string()}}), refused);
  EXPECT_EQ(list().size(), 1u);
}

TEST_F(ProjectCommands, DiscoveryAnswersSortedSummariesAndDiagnostics) {
  // Written in the order b, a, so the expected order a, b is not that of creation.
  const fs::path beta = project("b", kBeta);
  const fs::path alpha = project("a", kAlpha);
  fs::create_directories(dir_ / "projects" / "broken");
  zoq::testing::write_file(dir_ / "projects" / "broken" / "zoqProject", "not a manifest");
  const json found = ok("project_discover", {{"path", (dir_ / "projects").string()}});
  ASSERT_EQ(found["projects"].size(), 2u);
  EXPECT_EQ(found["projects"][0]["manifest_path"], alpha.string());
  EXPECT_EQ(found["projects"][1]["manifest_path"], beta.string());
  ASSERT_EQ(found["diagnostics"].size(), 1u);
  // The diagnostic names the directory and not the file in it; the reader's reason after the colon
  // is left open.
  EXPECT_TRUE(found["diagnostics"][0].get<std::string>().starts_with(
      fs::canonical(dir_ / "projects" / "broken").string() + ": "));
  // A broken project inside the root is a diagnostic in a successful answer, but a missing root
  // fails the command.
  EXPECT_EQ(failure("project_discover", {{"path", (dir_ / "nowhere").string()}})["code"], "not_found");
}

TEST(ProjectDiscoveryWriter, ADiagnosticThatIsNotUtf8IsWrittenLossily) {
  core::project::ProjectDiscovery discovery;
  // The byte FF cannot occur in UTF-8. It becomes EF BF BD, the encoding of the replacement
  // character U+FFFD, and the text on both sides is kept. Strict writing would lose the whole
  // answer over one path.
  discovery.diagnostics.push_back("/p/\xff: Permission denied (os error 13)");
  EXPECT_EQ(project_discovery_to_json(discovery),
            "{\"projects\":[],\"diagnostics\":[\"/p/\xEF\xBF\xBD: Permission denied (os error 13)\"]}");
}

}  // namespace
}  // namespace zoq::desktop
