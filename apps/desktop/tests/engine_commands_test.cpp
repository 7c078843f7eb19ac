/*
 * Checks the commands that register, list, choose, discover, verify and remove engine builds, by
 * sending JSON requests and comparing the JSON answers. Tests first write fake SDK trees and build
 * directories to disk, then register them and read the result back through the listing, so one
 * command's effect is judged by another's answer. Row ids are written as literals, counted from 1
 * in registration order, so adding or moving a registration shifts the ids used further down in
 * that test. Refusals come in two shapes: an object with a code when the command is turned down,
 * and a bare string when its arguments cannot be read.
 */
#include "commands/engine_commands.hpp"

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "commands/command_table.hpp"
#include "fake_app.hpp"
#include "log_capture.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/storage/download_queries.hpp"
#include "zoq/storage/storage_error.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/lock_holder.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Joins the fixed prefix to the storage layer's own constant, so a change of that constant is
// followed here while a change of the prefix fails the tests.
const std::string kRowNotFound = std::string("database operation failed: ") + storage::kRowNotFound;

// Adds build trees and registry shortcuts to the shared command fixture. The helpers that write
// trees register nothing; a test has to send engine_register itself.
class EngineCommands : public CommandFixture {
 protected:
  // An SDK root holding one build per configuration under Output/Bin.
  fs::path sdk(std::string_view name, std::string_view version = "1.2.3\n") {
    const fs::path root = dir_ / name;
    zoq::testing::write_sdk_root(root, version);
    // Canonical, so symlinks in the temporary path are resolved: the listing test compares this
    // text exactly with the sdk_root in the answer.
    return fs::canonical(root);
  }
  fs::path build(const fs::path& root, std::string_view configuration,
                 std::initializer_list<std::string_view> tools = {"zoqEditor.exe", "zoqPlayer.exe"}) {
    // The configuration is simply the directory name, so several calls with one root put sibling
    // builds under the same SDK.
    const fs::path bin = root / "Output" / "Bin" / configuration;
    zoq::testing::write_engine_build(bin, tools);
    return bin;
  }
  json list() { return ok("engine_list"); }
  // The marks in listing order. Comparing the whole vector shows both which build is the default
  // and that no second one is marked.
  std::vector<bool> defaults() {
    std::vector<bool> marks;
    for (const json& engine : list()) marks.push_back(engine["is_default"]);
    return marks;
  }
};

TEST_F(EngineCommands, RegisteredBuildsAreListedInspectedAndKeepOneDefault) {
  const fs::path root = sdk("zoq");
  const fs::path dev = build(root, "Dev", {"zoqPlayer.exe", "zoqFileserve.exe"});
  const fs::path shipping = build(root, "Shipping");
  EXPECT_EQ(list(), json::array());

  // Compares the raw answer text, which pins a literal null rather than an empty answer.
  EXPECT_EQ(call("engine_register", {{"path", dev.string()}}).json, "null");
  EXPECT_EQ(call("engine_register", {{"path", shipping.string()}}).json, "null");
  json engines = list();
  ASSERT_EQ(engines.size(), 2u);
  // Comparing dumps is stricter than comparing values, since 1 and 1.0 are equal as JSON values
  // but print differently. Both sides sort their keys, so key order plays no part. The version
  // file ends in a newline that must not show up in source_version.
  EXPECT_EQ(engines[0].dump(),
            json::parse(R"({"id":1,"binary_dir":")" + dev.string() + R"(","sdk_root":")" + root.string() +
                        R"(","is_default":true,"managed":false,"build":{"binary_dir":")" + dev.string() +
                        R"(","sdk_root":")" + root.string() +
                        R"(","source_version":"1.2.3","configuration":"Dev","tools":["player","fileserve"]},)"
                        R"("diagnostic":null})")
                .dump());
  // The first registration took the default mark, and a later one must not take it over.
  EXPECT_EQ(engines[1]["is_default"], false);
  EXPECT_EQ(engines[1]["build"]["tools"], json({"editor", "player"}));

  // Registering again keeps the row, its id and its mark.
  EXPECT_TRUE(ok("engine_register", {{"path", dev.string()}}).is_null());
  EXPECT_EQ(list(), engines);

  // Moves the mark from 1 to 2. Repeating the choice succeeds, and the unknown id 9 has to fail
  // without clearing the mark that is already set.
  EXPECT_TRUE(ok("engine_default", {{"id", 2}}).is_null());
  EXPECT_EQ(defaults(), (std::vector<bool>{false, true}));
  EXPECT_TRUE(ok("engine_default", {{"id", 2}}).is_null());
  EXPECT_EQ(failure("engine_default", {{"id", 9}}), error("storage", kRowNotFound));
  EXPECT_EQ(defaults(), (std::vector<bool>{false, true}));

  // A vanished build stays listed with the inspection's reason.
  fs::remove_all(dev);
  // Build 1 is gone from disk but still comes first, and its missing directory must not spoil the
  // entry of build 2.
  engines = list();
  EXPECT_TRUE(engines[0]["build"].is_null());
  EXPECT_EQ(engines[0]["diagnostic"], "No such file or directory (os error 2)");
  EXPECT_TRUE(engines[1]["diagnostic"].is_null());
}

TEST_F(EngineCommands, UnregisteringTheDefaultElectsTheSmallestRemainingId) {
  const fs::path root = sdk("zoq");
  // Gives Debug id 1, Dev id 2 and Shipping id 3. Debug holds the mark until the next command
  // moves it to Dev.
  for (const char* configuration : {"Debug", "Dev", "Shipping"})
    ASSERT_TRUE(ok("engine_register", {{"path", build(root, configuration).string()}}).is_null());
  EXPECT_TRUE(ok("engine_default", {{"id", 2}}).is_null());

  // An id without a row must fail and leave the three rows alone.
  EXPECT_EQ(failure("engine_unregister", {{"id", 7}}), error("storage", kRowNotFound));
  EXPECT_EQ(list().size(), 3u);
  // Takes away the default while 1 and 3 remain, so the mark has to go to 1.
  EXPECT_TRUE(ok("engine_unregister", {{"id", 2}}).is_null());
  EXPECT_EQ(list()[0]["id"], 1);
  EXPECT_EQ(defaults(), (std::vector<bool>{true, false}));
  // Build 3 is not the default, so its removal must leave the mark where it is.
  EXPECT_TRUE(ok("engine_unregister", {{"id", 3}}).is_null());
  EXPECT_EQ(defaults(), (std::vector<bool>{true}));
  // The last row has no successor to elect; the removal still has to succeed and leave an empty
  // list.
  EXPECT_TRUE(ok("engine_unregister", {{"id", 1}}).is_null());
  EXPECT_EQ(list(), json::array());
}

TEST_F(EngineCommands, DiscoveryAndRegistrationRefuseWhatIsNoBuild) {
  const fs::path root = sdk("zoq");
  // Shipping is written before Debug, yet Debug is expected first, so the order of creation cannot
  // pass for the order of the answer.
  build(root, "Shipping");
  build(root, "Debug");
  // A sibling directory with neither editor nor player, which discovery has to leave out: three
  // directories, two results.
  zoq::testing::write_engine_build(root / "Output" / "Bin" / "Tools", {"zoqInspector.exe"});
  const json found = ok("engine_discover", {{"path", root.string()}});
  ASSERT_EQ(found.size(), 2u);
  EXPECT_EQ(found[0]["configuration"], "Debug");
  EXPECT_EQ(found[1]["configuration"], "Shipping");
  EXPECT_EQ(found[1]["source_version"], "1.2.3");

  fs::create_directories(dir_ / "empty");
  // Holds a real editor executable, so the refusal below can come only from its place under the
  // managed engines directory, not from a missing tool.
  zoq::testing::write_engine_build(data() / "engines" / "managed", {"zoqEditor.exe"});
  const std::string file = (root / "version.txt").string();
  struct Case {
    const char* command;
    std::string path;
    json expected;
  };
  // The SDK root appears as a refusal for engine_register although engine_discover accepted it
  // above: registration wants the binary directory itself. The empty path fails like a missing
  // one.
  const Case cases[] = {
      {"engine_discover", file, error("invalid_input", "Select an ZOQ source root or binary directory")},
      {"engine_discover", (dir_ / "empty").string(),
       error("invalid_input",
             "No ZOQ builds found. Select the actual binary output directory for custom CMake builds.")},
      {"engine_discover", "", error("not_found", "No such file or directory (os error 2)")},
      {"engine_register", file, error("invalid_input", "Directory has no ZOQ Editor or Player executable")},
      {"engine_register", root.string(), error("invalid_input", "Directory has no ZOQ Editor or Player executable")},
      {"engine_register", (data() / "engines" / "managed").string(),
       error("invalid_input", "Managed engine directories cannot be registered as external builds")},
  };
  for (const Case& c : cases) {
    // A fresh capture for each case, so the count of one belongs to that refusal alone.
    LogCapture log;
    EXPECT_EQ(failure(c.command, {{"path", c.path}}), c.expected) << c.command << " " << c.path;
    EXPECT_EQ(log.count("desktop command failed"), 1u);
  }
  EXPECT_EQ(list(), json::array());
}

// The operating system would cut a path at a NUL and act on what comes before
// it: every path argument of the table holding one, and every path inside a
// record argument, is refused before any body runs, a real build before the
// NUL included; nothing is saved or queued.
TEST_F(EngineCommands, APathHoldingNulIsRefusedBeforeAnyCommandSeesIt) {
  // The table spans more than the engine commands, so this walk runs with an app and a
  // distribution state in place, which the other tests here do not set.
  states_.set_app(std::make_shared<FakeApp>());
  states_.set_distribution_state(std::make_shared<DistributionCancelState>());
  const fs::path bin = build(sdk("zoq"), "Shipping");
  // The explicit length is needed: built from a plain C string, the suffix would end at its first
  // character and the path would be an ordinary valid one.
  const std::string cut = bin.string() + std::string("\0/this/does/not/exist", 22);
  // A value each argument before the path reads without complaint.
  const auto readable = [&](const ArgSpec& arg) -> json {
    // Arguments after the path under test are left out of the payload, so the expected refusal
    // also shows that arguments are read in order and that reading stops at the first bad one.
    switch (arg.kind) {
      case ArgKind::text: return "x";
      case ArgKind::integer:
      case ArgKind::unsigned_integer: return 1;
      case ArgKind::boolean: return false;
      case ArgKind::path: return dir_.path().string();
      case ArgKind::text_list: return json::array();
      case ArgKind::enumeration: return arg.enumeration->names[0];
      case ArgKind::record:
        // The one record type expected ahead of a path argument. Another type there fails here and
        // needs a readable value of its own.
        EXPECT_EQ(arg.record->type_name, "RepositorySource");
        return {{"kind", "local"}, {"path", dir_.path().string()}};
      case ArgKind::progress: break;
    }
    ADD_FAILURE() << arg.key;
    return nullptr;
  };
  LogCapture log;
  std::size_t rows = 0;
  for (const CommandSpec& spec : command_table()) {
    for (const ArgSpec& target : spec.args) {
      if (target.kind != ArgKind::path) continue;
      json payload = json::object();
      // Walks from the first argument up to the address of the target. This works because target
      // is a reference into the same array; a copy would have a different address and the loop
      // would run past the end.
      for (const ArgSpec* arg = spec.args.data(); arg != &target; ++arg)
        if (!arg->optional) payload[std::string(arg->key)] = readable(*arg);
      payload[std::string(target.key)] = cut;
      const std::string text =
          "The path in `" + std::string(target.key) + "` holds a NUL character, which no file path can contain";
      EXPECT_EQ(failure(std::string(spec.name), payload), error("invalid_input", text)) << spec.name;
      ++rows;
    }
  }
  // Pins how many path arguments the table has, so a walk that matched nothing cannot pass. Adding
  // or removing a path argument means changing this number.
  EXPECT_EQ(rows, 16u);

  // Inside a record the refusal names the path by its keys below the argument.
  const std::string real = dir_.path().string();
  const std::string root = (dir_ / "root.json").string();
  zoq::testing::write_file(root, "{}");
  const json mirror = {{"kind", "local"}, {"path", real}};
  const json download = {{"repository", real}, {"https", false}, {"trusted_root", root},
                         {"channel", "stable"}, {"release", "zoq-1.2.3"}, {"components", json::array()}};
  // A record with the path under `key` cut, the real one before the NUL.
  const auto with = [](json record, const std::string& key) {
    record[key] = record[key].get<std::string>() + std::string("\0/this/does/not/exist", 22);
    return record;
  };
  // A repository choice (`preferences`) or the repository to check against (`source`).
  const auto chosen = [](const char* source_key, json source, const std::string& trusted_root) {
    return json{{source_key, std::move(source)}, {"trusted_root", trusted_root}, {"channel", "stable"}};
  };
  struct Row {
    const char* command;
    json payload;
    std::string key;
  };
  const Row records[] = {
      {"distribution_catalog", {{"repository", with(mirror, "path")}, {"trustedRoot", root}, {"channel", "stable"}},
       "repository.path"},
      {"set_repository_preferences", {{"preferences", with(chosen("source", mirror, root), "trusted_root")}},
       "preferences.trusted_root"},
      {"set_repository_preferences", {{"preferences", chosen("source", with(mirror, "path"), root)}},
       "preferences.source.path"},
      {"download_enqueue", {{"request", with(download, "trusted_root")}, {"expectedSha256", "x"}},
       "request.trusted_root"},
      {"download_enqueue", {{"request", with(download, "repository")}, {"expectedSha256", "x"}}, "request.repository"},
      {"maintenance_updates", {{"id", 1}, {"source", chosen("repository", with(mirror, "path"), root)}},
       "source.repository.path"},
      {"maintenance_updates", {{"id", 1}, {"source", with(chosen("repository", mirror, root), "trusted_root")}},
       "source.trusted_root"},
  };
  for (const Row& row : records) {
    const std::string text = "The path in `" + row.key + "` holds a NUL character, which no file path can contain";
    EXPECT_EQ(failure(row.command, row.payload), error("invalid_input", text)) << row.command;
  }

  // The capture spans both loops: refusals made while reading arguments are not logged, unlike
  // those of a command body.
  EXPECT_EQ(log.count("desktop command failed"), 0u);
  EXPECT_EQ(list(), json::array());
  EXPECT_EQ(ok("project_list"), json::array());
  EXPECT_TRUE(ok("repository_preferences").is_null());
  EXPECT_TRUE(storage::storage_list_download_jobs(application_->pool)->empty());
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(EngineCommands, AHeldTransactionLockFailsRegistrationAtOnceButNotTheDefaultChoice) {
  const fs::path root = sdk("zoq");
  const fs::path first = build(root, "Dev");
  const fs::path second = build(root, "Shipping");
  ASSERT_TRUE(ok("engine_register", {{"path", first.string()}}).is_null());
  ASSERT_TRUE(ok("engine_register", {{"path", second.string()}}).is_null());
  const json before = list();
  // The text of EAGAIN on Linux, which means that the command gave up at once instead of waiting
  // for the lock.
  const json held = error("io", "Resource temporarily unavailable (os error 11)");
  {
    zoq::testing::LockHolder holder(data() / "installation-transactions.lock", true);
    EXPECT_EQ(failure("engine_register", {{"path", build(root, "Debug").string()}}), held);
    EXPECT_EQ(failure("engine_unregister", {{"id", 1}}), held);
    EXPECT_EQ(list(), before);
    // Succeeds while the lock is still held, which shows that choosing a default does not depend
    // on it.
    EXPECT_TRUE(ok("engine_default", {{"id", 2}}).is_null());
  }
  EXPECT_EQ(defaults(), (std::vector<bool>{false, true}));
  // The holder went out of scope above, so the same kinds of change that were refused now go
  // through.
  EXPECT_TRUE(ok("engine_unregister", {{"id", 1}}).is_null());
  EXPECT_TRUE(ok("engine_register", {{"path", first.string()}}).is_null());
}

TEST_F(EngineCommands, TheFrameReadsArgumentsFirstAndClosesItsOperationOnEveryPath) {
  LogCapture log;
  // Malformed arguments are the shell's plain text; nothing opens or logs.
  for (const json& id : {json("7"), json(1.5), json(1.0), json(9223372036854775808u), json(nullptr)}) {
    const RecordedAnswer answer = call("engine_default", {{"id", id}});
    EXPECT_FALSE(answer.ok);
    EXPECT_TRUE(json::parse(answer.json).is_string()) << answer.json;
  }
  EXPECT_FALSE(call("engine_register", json::object()).ok);
  EXPECT_EQ(log.count("desktop command failed"), 0u);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());

  // A failing body closes its operation: a quit is granted right after.
  EXPECT_EQ(failure("engine_register", {{"path", (dir_ / "missing").string()}, {"extra", 1}})["code"], "not_found");
  EXPECT_TRUE(lifecycle_->request_quit());
  // Once quitting, changing commands are refused unlogged and do nothing;
  // reading ones still answer.
  const std::size_t warnings = log.count("desktop command failed");
  // No row 1 exists, so a lifecycle error instead of a missing row shows that the quit check comes
  // before the database is asked.
  EXPECT_EQ(failure("engine_unregister", {{"id", 1}}), error("lifecycle", kExitingOrUpdating));
  EXPECT_EQ(failure("engine_default", {{"id", 1}})["code"], "lifecycle");
  EXPECT_EQ(log.count("desktop command failed"), warnings);
  EXPECT_EQ(list(), json::array());
}

TEST_F(EngineCommands, VerificationAnswersManagedInstallationsAndRefusesLocalBuilds) {
  const fs::path bin = build(sdk("sdk"), "Shipping");
  ok("engine_register", {{"path", bin.string()}});
  // Row 1 exists, but a build registered from disk has no installation journal to verify against.
  EXPECT_EQ(failure("engine_verify", {{"id", 1}}),
            error("blocked", "managed installation has no completed authenticated journal: 1"));

  const auto engine = zoq::testing::write_engine_release(dir_ / "source");
  const auto release = zoq::testing::verified_engine_release(engine, dir_ / "source");
  std::vector<distribution::VerifiedArchive> archives;
  for (const auto& target : engine.plan().archives)
    archives.push_back({target, dir_ / "source" / target.path, LockFile{}});
  // Installs through the core library directly, from archives already on disk and with the largest
  // possible byte budget. The id of the resulting record is the one engine_verify takes.
  auto created = core::install::create_installation_job(*application_, release, std::vector<std::string>{"docs", "runtime", "samples"},
                                                        std::move(archives), ~0ull);
  ASSERT_TRUE(created) << created.error().display();
  const json answer = ok("engine_verify", {{"id", created->record.id}});
  EXPECT_EQ(answer["clean"], true);
  EXPECT_EQ(answer["installation_uuid"], created->installed.manifest.installation_id);
  EXPECT_EQ(answer["report"]["issue_count"], 0);
  {
    // Verification needs the transaction lock too, and fails at once while another holder has it.
    zoq::testing::LockHolder held(data() / "installation-transactions.lock", true);
    EXPECT_EQ(failure("engine_verify", {{"id", created->record.id}})["message"],
              "Resource temporarily unavailable (os error 11)");
  }
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty()) << "the operation closed on every path";
}

}  // namespace
}  // namespace zoq::desktop
