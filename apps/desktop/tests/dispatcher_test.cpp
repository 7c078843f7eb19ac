/*
 * Exercises command dispatch inside one process: a request goes to a Dispatcher, which looks the
 * command up by name, reads its arguments, runs its body and answers through a resolver that
 * records into an AnswerLog. One group of tests runs the real command table over a common fixture
 * and checks names, argument errors and synchronous commands. The other group builds its own pool
 * and dispatcher, often over a small table whose bodies block, fail, throw or defer on demand.
 * Those bodies reach the test through two global pointers, which must be set before dispatch and
 * stay valid until no worker can use them. Pools with one worker give a fixed order of handlers;
 * larger pools leave the order open.
 */
#include "commands/dispatcher.hpp"

#include <future>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "fake_app.hpp"
#include "log_capture.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;

// Runs the real command table. The application state is only a placeholder that points at an int,
// so a command sent through this fixture must be answered without looking inside that state, for
// instance by failing on an argument.
class RealTable : public ::testing::Test {
 protected:
  // The states are registered after the dispatcher was constructed, and the tests still expect
  // calls to find them, so the dispatcher has to look them up at call time rather than copy them
  // here.
  RealTable() : dispatcher_(command_table(), states_, pool_) {
    states_.set_application(placeholder_state<core::ApplicationState>());
    states_.set_lifecycle(std::make_shared<Lifecycle>());
    states_.set_update_state(std::make_shared<UpdateState>());
    states_.set_distribution_state(std::make_shared<DistributionCancelState>());
    states_.set_inbox(std::make_shared<ActivationInbox>());
    states_.set_app(std::make_shared<FakeApp>());
  }
  // The destructor body runs before any member is destroyed, so joining here ends the workers
  // while the dispatcher, the states and the log still exist.
  ~RealTable() override { pool_.join(); }

  // Dispatches one request and waits for its answer.
  RecordedAnswer call(const std::string& name, json payload) {
    // The log keeps growing during a test, so the answer is recognised by count: with two answers
    // already recorded, this call waits for three and takes the last. That holds only while calls
    // are made one after another.
    const std::size_t before = log_->snapshot().size();
    EXPECT_TRUE(dispatcher_.dispatch_command(make_request(name, std::move(payload), log_)));
    auto answers = log_->wait_for(before + 1);
    EXPECT_EQ(answers.size(), before + 1);
    return answers.back();
  }

  // Members are constructed in this order and destroyed in reverse. The pool and the states must
  // stand before the dispatcher, whose constructor receives both.
  asio::thread_pool pool_{4};
  SharedStates states_;
  Dispatcher dispatcher_;
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

// A failure given as plain text travels as a JSON string, so dump adds the outer quotes and
// escapes inner ones: "7" inside a message becomes \"7\".
std::string plain(const std::string& text) { return json(text).dump(); }
std::string not_built(const std::string& name) {
  // This json type keeps object keys sorted, so the text has code before message, whatever order
  // they are written in here.
  return json{{"code", "internal"}, {"message", command_not_built_text(name)}}.dump();
}

TEST(CommandTable, Holds68UniqueCommandsWith8SyncOnes) {
  const auto table = command_table();
  ASSERT_EQ(table.size(), kCommandCount);
  std::set<std::string_view> names, sync;
  for (const CommandSpec& spec : table) {
    // insert reports false in second when the name is already in the set, which is how a duplicate
    // shows up.
    EXPECT_TRUE(names.insert(spec.name).second) << spec.name;
    // Name lengths run from 9 to 28 with four lengths left out. A command like project_list, 12
    // characters, passes; a new one with 10 characters fails here.
    EXPECT_GE(spec.name.size(), 9u) << spec.name;
    EXPECT_LE(spec.name.size(), 28u) << spec.name;
    for (std::size_t banned : {10u, 18u, 23u, 25u}) EXPECT_NE(spec.name.size(), banned) << spec.name;
    if (spec.run == RunMode::sync) sync.insert(spec.name);
    std::set<std::string_view> keys;
    // The key set is made anew for each command, so two commands may both take id, but one command
    // may not list it twice.
    for (const ArgSpec& arg : spec.args) EXPECT_TRUE(keys.insert(arg.key).second) << spec.name << " " << arg.key;
  }
  // Comparing whole sets catches both a missing and an extra synchronous command, so changing a
  // command's run mode means changing this list too.
  EXPECT_EQ(sync, (std::set<std::string_view>{"lifecycle_quit", "lifecycle_hide", "lifecycle_preferences",
                                              "lifecycle_status", "activation_next", "activation_acknowledge",
                                              "update_status", "distribution_cancel"}));
}

TEST_F(RealTable, NamesMatchExactlyOrNotAtAll) {
  for (const std::string name : {"Project_list", "project_list ", " project_list", "PROJECT_LIST", "project_lis",
                                 "", "project_list_x", "zoq|project_list"}) {
    // Near misses in case, surrounding spaces, length and prefix must all return false. There is
    // no trimming and no case folding.
    EXPECT_FALSE(dispatcher_.dispatch_command(make_request(name, json::object(), log_))) << name;
  }
  // Joining first lets anything that was posted by mistake run to its end, so the empty log below
  // is conclusive rather than merely early.
  pool_.join();
  EXPECT_TRUE(log_->snapshot().empty());  // released unanswered; the shell answers
  // The two spaces are intended: one belongs to the requested name, the other to the sentence.
  EXPECT_EQ(command_not_found_text("project_list "), "Command project_list  not found");
}

// Arguments are read in a fixed order and the first failure is the answer. For engine_launch an
// empty object reports id, and with id present the report moves on to tool. The integer rows mark
// the i64 limits: 9223372036854775808 is one above the maximum and is refused, while the minimum
// is accepted, so maintenance_updates goes on to complain about source. The minimum is written as
// a subtraction because its digits alone do not fit a signed literal. Null and absent also differ:
// project_create reports an invalid type for one and a missing key for the other.
TEST_F(RealTable, ArgumentCasesAreAnsweredExactly) {
  const struct {
    std::string command;
    json payload;
    bool ran;              // the handler ran (the not-built answer)
    std::string expected;  // failure text when it did not run
  } cases[] = {
      {"engine_launch", {{"id", 1}},  false,
       "invalid args `tool` for command `engine_launch`: command engine_launch missing required key tool"},
      {"engine_launch", json::object(), false,
       "invalid args `id` for command `engine_launch`: command engine_launch missing required key id"},
      {"engine_launch", {{"id", 1}, {"tool", "Editor"}}, false,
       "invalid args `tool` for command `engine_launch`: unknown variant `Editor`, expected one of `editor`, "
       "`player`, `inspector`, `mcp`, `fileserve`"},
      {"engine_launch", {{"id", 1}, {"tool", {{"player", 1}}}}, false,
       "invalid args `tool` for command `engine_launch`: invalid type: integer `1`, expected unit"},
      {"engine_launch", {{"id", 1}, {"tool", {{"player", nullptr}, {"editor", nullptr}}}}, false,
       "invalid args `tool` for command `engine_launch`: invalid value: map, expected map with a single key"},
      {"project_open", {{"id", "p"}, {"installation", nullptr}, {"tool", "editor"}}, false,
       "invalid args `allowUnknown` for command `project_open`: command project_open missing required key "
       "allowUnknown"},
      {"lifecycle_preferences", {{"close_to_tray", true}, {"notifications", true}}, false,
       "invalid args `closeToTray` for command `lifecycle_preferences`: command lifecycle_preferences missing "
       "required key closeToTray"},
      {"engine_verify", {{"id", 1.5}}, false,
       "invalid args `id` for command `engine_verify`: invalid type: floating point `1.5`, expected i64"},
      {"engine_verify", {{"id", 1.0}}, false,
       "invalid args `id` for command `engine_verify`: invalid type: floating point `1.0`, expected i64"},
      {"engine_verify", {{"id", "7"}}, false,
       "invalid args `id` for command `engine_verify`: invalid type: string \"7\", expected i64"},
      {"engine_verify", {{"id", 9223372036854775808ull}}, false,
       "invalid args `id` for command `engine_verify`: invalid value: integer `9223372036854775808`, expected i64"},
      {"maintenance_updates", {{"id", -9223372036854775807ll - 1}}, false,
       "invalid args `source` for command `maintenance_updates`: command maintenance_updates missing required key "
       "source"},
      {"maintain_packages", {{"digest", nullptr}, {"apply", false}, {"limit", -1}}, false,
       "invalid args `limit` for command `maintain_packages`: invalid value: integer `-1`, expected u64"},
      {"project_create", {{"installation", nullptr}}, false,
       "invalid args `installation` for command `project_create`: invalid type: null, expected i64"},
      {"project_create", json::object(), false,
       "invalid args `installation` for command `project_create`: command project_create missing required key "
       "installation"},
      {"project_dependencies", {{"installation", nullptr}}, false,
       "invalid args `project` for command `project_dependencies`: command project_dependencies missing required key "
       "project"},
      {"project_favorite", {{"id", "p"}, {"favorite", "yes"}}, false,
       "invalid args `favorite` for command `project_favorite`: invalid type: string \"yes\", expected a boolean"},
      {"distribution_plan",
       {{"repository", {{"kind", "local"}, {"path", "/m"}}}, {"trustedRoot", "/r"}, {"channel", "stable"}, {"release", "r"},
        {"expectedSha256", "x"}, {"components", {"a", 1}}},
       false,
       "invalid args `components` for command `distribution_plan`: invalid type: integer `1`, expected a string"},
      {"distribution_catalog", {{"repository", "local"}, {"trustedRoot", "/r"}, {"channel", "stable"}}, false,
       "invalid args `repository` for command `distribution_catalog`: invalid type: string \"local\", expected "
       "struct RepositorySource"},
      {"distribution_catalog", {{"repository", {{"kind", "local"}, {"path", "/m"}}}, {"trustedRoot", "/r"}, {"channel", "Stable"}}, false,
       "invalid args `channel` for command `distribution_catalog`: unknown variant `Stable`, expected one of "
       "`stable`, `preview`, `candidate`, `nightly`"},
      {"content_catalog", {{"installation", 1}, {"kind", "Sample"}}, false,
       "invalid args `kind` for command `content_catalog`: unknown variant `Sample`, expected `sample` or "
       "`template`"},
      {"engine_verify", "raw text", false,
       "invalid args `id` for command `engine_verify`: invalid type: string \"raw text\", expected a map of "
       "arguments"},
  };
  for (const auto& c : cases) {
    // The call waits for its answer before the next case is sent, so an answer cannot be matched
    // to the wrong row.
    const RecordedAnswer answer = call(c.command, c.payload);
    EXPECT_FALSE(answer.ok);
    EXPECT_EQ(answer.json, c.ran ? not_built(c.command) : plain(c.expected)) << c.command << " " << c.payload;
  }
}

// Works through the keys one at a time: each step supplies the key just reported and checks which
// one is reported next. The first payload lacks both expectedSha256 and progress, and only
// expectedSha256 is named.
TEST_F(RealTable, DistributionInstallReadsArgumentsInDeclarationOrder) {
  json payload = {{"repository", {{"kind", "local"}, {"path", "/repo"}}},
                  {"trustedRoot", "/root.json"},
                  {"channel", "stable"},
                  {"release", "r1"},
                  {"components", {"core"}},
                  {"maximumInstalledBytes", 10}};
  EXPECT_EQ(call("distribution_install", payload).json,
            plain("invalid args `expectedSha256` for command `distribution_install`: command distribution_install "
                  "missing required key expectedSha256"));
  // Now expectedSha256 is present while maximumInstalledBytes and progress are both absent; the
  // earlier of the two must be named.
  payload["expectedSha256"] = "abc";
  payload.erase("maximumInstalledBytes");
  EXPECT_EQ(call("distribution_install", payload).json,  // no profile: read as empty, then the next key
            plain("invalid args `maximumInstalledBytes` for command `distribution_install`: command "
                  "distribution_install missing required key maximumInstalledBytes"));
  // With the byte limit back, progress is the one required key still absent, so the call still
  // ends at argument reading and no installation starts.
  payload["maximumInstalledBytes"] = 10;
  EXPECT_EQ(call("distribution_install", payload).json,
            plain("invalid args `progress` for command `distribution_install`: command distribution_install missing "
                  "required key progress"));
}

// An accepted kind cannot produce a successful pick in this setup. Acceptance is shown by the
// failure moving past kind to window, while a refused kind is reported under kind itself.
TEST_F(RealTable, PickKindAcceptsTheSixNamesOnly) {
  for (const std::string kind : {"project_manifest", "plugin_environment", "project_directory", "engine_directory",
                                 "repository_directory", "trusted_root"})
    EXPECT_EQ(call("pick_native_path", {{"kind", kind}}).json,  // read, then refused: no calling window here
              plain("invalid args `window` for command `pick_native_path`: the calling webview is not a window"))
        << kind;
  // The names appear in the message in this order, so reordering them in the command's definition
  // changes the expected text.
  const std::string list =
      "expected one of `project_manifest`, `plugin_environment`, `project_directory`, `engine_directory`, "
      "`repository_directory`, `trusted_root`";
  // A wrong case, a hyphen in place of an underscore and an empty string are all strings, so they
  // fail as unknown variants; the empty one leaves nothing between the backticks.
  for (const std::string kind : {"Trusted_root", "trusted-root", ""})
    EXPECT_EQ(call("pick_native_path", {{"kind", kind}}).json,
              plain("invalid args `kind` for command `pick_native_path`: unknown variant `" + kind + "`, " + list));
  // A value of the wrong JSON type fails before any comparison with the known names, so the
  // message gives the type and not the list.
  EXPECT_EQ(call("pick_native_path", {{"kind", 5}}).json,
            plain("invalid args `kind` for command `pick_native_path`: invalid type: integer `5`, expected string or "
                  "map"));
  EXPECT_EQ(call("pick_native_path", {{"kind", true}}).json,
            plain("invalid args `kind` for command `pick_native_path`: invalid type: boolean `true`, expected string "
                  "or map"));
}

TEST_F(RealTable, UpdateStatusAnswersOnTheCallingThreadWithoutReadingArguments) {
  // Neither key belongs to this command. If arguments were checked, the extra key or the number 5
  // could turn the answer into a failure.
  ASSERT_TRUE(dispatcher_.dispatch_command(make_request("update_status", {{"unexpected", 1}, {"kind", 5}}, log_)));
  const auto answers = log_->snapshot();  // already answered: no waiting
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_TRUE(answers[0].ok);
  // The comparison is on the exact text, including key order. Parsing and dumping through the
  // sorted json type would put current_version first and hide a change in order.
  EXPECT_EQ(answers[0].json,
            R"({"enabled":false,"current_version":"0.1.0","reason":"No publisher update endpoint and key were provisioned in this build."})");
}

// The snapshot is taken straight after dispatch with no wait, so a command moved to the pool could
// leave the count unchanged and fail. Only the number of answers is checked here, not their
// content.
TEST_F(RealTable, SyncCommandsAnswerBeforeDispatchReturns) {
  for (const auto& [name, payload] : std::vector<std::pair<std::string, json>>{
           {"lifecycle_status", json::object()},
           {"activation_acknowledge", {{"id", 1}}},
           {"distribution_cancel", json::object()},
           {"lifecycle_preferences", {{"closeToTray", false}, {"notifications", true}}}}) {
    const std::size_t before = log_->snapshot().size();
    ASSERT_TRUE(dispatcher_.dispatch_command(make_request(name, payload, log_)));
    EXPECT_EQ(log_->snapshot().size(), before + 1) << name;
  }
}

TEST_F(RealTable, ArgumentFailuresLogNothing) {
  // The capture has to exist before the first call, or an event logged by that call would be
  // missed.
  LogCapture capture;
  call("engine_launch", json::object());
  // This name is 10 characters long, a length the table test rules out, so no registered command
  // can come to match it.
  EXPECT_FALSE(dispatcher_.dispatch_command(make_request("nope_nope_", json::object(), log_)));
  EXPECT_TRUE(capture.events().empty());
}

// Placeholder bodies must not hide argument errors: the first two calls get as far as the body,
// and the third stops at its limit.
TEST(Dispatcher, AnUnbuiltBodyAnswersAfterItsArgumentsWereReadAndLogsNothing) {
  LogCapture capture;
  // One worker handles the calls in the order they were sent, which is why the answers can be
  // checked by index below.
  asio::thread_pool pool(1);
  SharedStates states;
  // The true after digest makes it optional: null and absent both pass, as the first two payloads
  // show. limit has no such mark and must be an unsigned number.
  const std::vector<CommandSpec> table{{"unbuilt_task", "test", RunMode::async, {},
                                        {{"digest", ArgKind::text, true}, {"limit", ArgKind::unsigned_integer}},
                                        command_not_built}};
  Dispatcher dispatcher(table, states, pool);
  auto log = std::make_shared<AnswerLog>();
  for (const json& payload : {json{{"digest", nullptr}, {"limit", 32}}, json{{"limit", 1}}, json{{"limit", -1}}})
    ASSERT_TRUE(dispatcher.dispatch_command(make_request("unbuilt_task", payload, log)));
  const auto answers = log->wait_for(3);
  ASSERT_EQ(answers.size(), 3u);
  for (const auto& answer : answers) EXPECT_FALSE(answer.ok);
  EXPECT_EQ(answers[0].json, not_built("unbuilt_task"));
  EXPECT_EQ(answers[1].json, not_built("unbuilt_task"));
  EXPECT_EQ(answers[2].json,
            plain("invalid args `limit` for command `unbuilt_task`: invalid value: integer `-1`, expected u64"));
  EXPECT_TRUE(capture.events().empty());
  pool.join();
}

TEST(Dispatcher, MissingStateIsAnsweredWithoutRunningTheHandler) {
  asio::thread_pool pool(1);
  SharedStates states;  // setup has not registered ApplicationState yet
  Dispatcher dispatcher(command_table(), states, pool);
  auto log = std::make_shared<AnswerLog>();
  // Dispatch still returns true, because the name is known. A state that is not registered is
  // reported as an answer to the call, in the same form as a bad argument.
  ASSERT_TRUE(dispatcher.dispatch_command(make_request("project_list", json::object(), log)));
  const auto answers = log->wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].json,
            plain("invalid args `application` for command `project_list`: state `application` is not registered yet"));
  pool.join();
}

// Commands of a test table, to drive timing, failures and throws.
std::promise<void>* g_release_slow = nullptr;

// Holds its worker until the test sets the promise. g_release_slow must be set before dispatch,
// and a promise gives out its future only once, so each promise serves a single slow_task call.
CommandReply slow_body(CommandCall&) {
  g_release_slow->get_future().wait();
  return nlohmann::ordered_json("slow");
}
CommandReply fast_body(CommandCall&) { return nlohmann::ordered_json("fast"); }
// Goes through the conversion from engine errors: ENOENT comes out with the code not_found, and
// the conversion is what logs a warning.
CommandReply failing_body(CommandCall&) {
  return engine_error_to_command_error(core::EngineError(IoError::from_errno(ENOENT)));
}
// Builds a command error directly with the code lifecycle. No engine error is converted, so no
// warning is expected.
CommandReply refused_body(CommandCall&) { return lifecycle_command_error("Launcher is quitting"); }
// Lets an exception leave the body, so the dispatcher itself has to turn it into an answer.
CommandReply throwing_body(CommandCall&) { throw std::runtime_error("bug"); }

// Deferred bodies: the step that answers is kept by the test.
std::vector<DeferredAnswer>* g_deferred = nullptr;
// Keeps a copy of the answer handle and returns without a result, so the call stays open for the
// test to finish. The vector has no lock: use one worker, and read it only after that worker has
// joined or has recorded a later answer.
CommandReply deferred_body(CommandCall& call) {
  g_deferred->push_back(call.answer);
  return CommandReply::deferred();
}

// Every row is asynchronous and declares no arguments, so tests can send an empty object and go
// straight to the body.
std::vector<CommandSpec> test_table() {
  return {
      {"deferred_task", "test", RunMode::async, {}, {}, deferred_body},
      {"slow_task", "test", RunMode::async, {}, {}, slow_body},
      {"fast_task", "test", RunMode::async, {}, {}, fast_body},
      {"failing_task", "test", RunMode::async, {}, {}, failing_body},
      {"refused_task", "test", RunMode::async, {}, {}, refused_body},
      {"throwing_task", "test", RunMode::async, {}, {}, throwing_body},
  };
}

// Runs each request on one worker with its own dispatcher over the test
// table, and returns the answers that the deferred bodies kept.
std::vector<DeferredAnswer> kept_answers(std::vector<CommandRequest> requests) {
  // The bodies write here through g_deferred. The pointer is cleared before returning, so it never
  // outlives this vector.
  std::vector<DeferredAnswer> deferred;
  g_deferred = &deferred;
  SharedStates states;
  const auto table = test_table();
  {
    // The pool and the dispatcher end with this block, so the handles returned are finished or
    // dropped by callers after both are gone.
    asio::thread_pool pool(1);
    Dispatcher dispatcher(table, states, pool);
    for (CommandRequest& request : requests) EXPECT_TRUE(dispatcher.dispatch_command(std::move(request)));
    // After the join all bodies have run, and with one worker the handles stand in the order of
    // the requests.
    pool.join();
  }
  g_deferred = nullptr;
  return deferred;
}

// A body that answers later is answered once, by its first step to finish;
// what it holds ends before the page hears the answer; a step that throws
// or is dropped still answers.
TEST(Dispatcher, ADeferredAnswerIsSentOnceAfterItsHoldingsAndNeverLost) {
  auto log = std::make_shared<AnswerLog>();
  std::vector<CommandRequest> requests;
  for (const char* tag : {"finished", "thrown", "dropped"})
    requests.push_back(make_request("deferred_task", json::object(), log, tag));
  std::vector<DeferredAnswer> deferred = kept_answers(std::move(requests));
  ASSERT_EQ(deferred.size(), 3u);
  EXPECT_TRUE(log->snapshot().empty()) << "nothing is answered when the handler returns";

  std::optional<std::size_t> answers_at_release;
  // The deleter notes how many answers were logged at the moment of release. Zero proves the
  // release came first; if it never ran, the optional would stay empty and the comparison would
  // fail.
  deferred[0].hold(std::shared_ptr<int>(new int(0), [&](int* p) {
    answers_at_release = log->snapshot().size();
    delete p;
  }));
  deferred[0].finish(nlohmann::ordered_json("done"));
  EXPECT_EQ(answers_at_release, 0u) << "released before the answer was sent";
  // A second finish must change nothing. If it were sent, the final count would be four instead of
  // three.
  deferred[0].finish(nlohmann::ordered_json("again"));
  EXPECT_TRUE(deferred[0].answered());
  // finish_with runs the step itself, so an exception from it becomes the call's answer instead of
  // reaching the caller.
  deferred[1].finish_with([]() -> CommandReply { throw std::runtime_error("bug"); });
  // Overwriting the handle drops the last reference to a call that was never finished, and that
  // drop must send the fallback answer.
  deferred[2] = DeferredAnswer();
  deferred.clear();

  // No waiting is needed: all three answers were sent from this thread, in the order of the steps
  // above.
  const auto answers = log->snapshot();
  ASSERT_EQ(answers.size(), 3u);
  EXPECT_EQ(answers[0].tag, "finished");
  EXPECT_EQ(answers[0].json, "\"done\"");
  EXPECT_EQ(answers[1].tag, "thrown");
  EXPECT_EQ(answers[1].json, json("command deferred_task failed: bug").dump());
  EXPECT_EQ(answers[2].tag, "dropped");
  EXPECT_FALSE(answers[2].ok);
  EXPECT_EQ(answers[2].json, json(std::string(kUnansweredCallText)).dump());
}

// A call that no one will hear (its transport gave up) still keeps what its
// steps hold until its last step ends, since they may still be using it; a
// call already answered takes nothing more, and says so.
TEST(Dispatcher, HoldingsLastUntilTheAnswerOrTheLastStepOfACallNoOneHears) {
  auto log = std::make_shared<AnswerLog>();
  std::vector<CommandRequest> requests;
  // The null resolver means there is nobody to answer, yet the body still runs and its handle can
  // still hold resources.
  requests.push_back(CommandRequest{"deferred_task", json::object(), nullptr, nullptr, nullptr});
  requests.push_back(make_request("deferred_task", json::object(), log));
  std::vector<DeferredAnswer> deferred = kept_answers(std::move(requests));
  ASSERT_EQ(deferred.size(), 2u);
  std::vector<bool> released(3, false);
  // Each resource sets its own flag when its last owner lets go, so the flags show exactly when a
  // holding ended.
  const auto resource = [&](std::size_t i) {
    return std::shared_ptr<int>(new int(0), [&released, i](int* p) {
      released[i] = true;
      delete p;
    });
  };
  EXPECT_TRUE(deferred[0].hold(resource(0)));
  EXPECT_TRUE(deferred[1].hold(resource(1)));
  EXPECT_FALSE(released[0]) << "dropped while the call's steps go on";
  deferred[1].finish(nlohmann::ordered_json("done"));
  EXPECT_TRUE(released[1]);
  // The call is already answered, so hold returns false and keeps nothing; the temporary resource
  // is gone by the end of this statement.
  EXPECT_FALSE(deferred[1].hold(resource(2)));
  EXPECT_TRUE(released[2]);
  // Drops the last handle of the unheard call, which frees its resource. This must happen before
  // the test ends, because the deleter writes to released, which is declared after deferred and
  // would be destroyed first.
  deferred.clear();
  EXPECT_TRUE(released[0]);
  // Only the second request had a resolver, so the log holds one answer for two calls.
  EXPECT_EQ(log->snapshot().size(), 1u);
}

// The process's end waits for open calls: a call stays open past its
// answer while a step still holds it, and not a moment longer.
TEST(Dispatcher, ACallIsOpenUntilItsLastStepEnds) {
  std::vector<DeferredAnswer> deferred;
  g_deferred = &deferred;
  SharedStates states;
  const auto table = test_table();
  auto log = std::make_shared<AnswerLog>();
  asio::thread_pool pool(1);
  Dispatcher dispatcher(table, states, pool);
  // With no calls open the wait succeeds even though its deadline is already reached.
  EXPECT_TRUE(dispatcher.wait_for_calls(std::chrono::steady_clock::now()));
  ASSERT_TRUE(dispatcher.dispatch_command(make_request("deferred_task", json::object(), log)));
  ASSERT_TRUE(dispatcher.dispatch_command(make_request("fast_task", json::object(), log)));
  ASSERT_EQ(log->wait_for(1).size(), 1u);  // the deferred body ran before it, on the one worker
  ASSERT_EQ(deferred.size(), 1u);
  // Works out a new deadline at each use. The two waits that use it are expected to run out, so
  // the limit is kept short.
  const auto shortly = [] { return std::chrono::steady_clock::now() + std::chrono::milliseconds(50); };
  EXPECT_FALSE(dispatcher.wait_for_calls(shortly()));
  deferred[0].finish(nlohmann::ordered_json("done"));
  EXPECT_EQ(log->snapshot().size(), 2u);
  EXPECT_FALSE(dispatcher.wait_for_calls(shortly())) << "answered, but its step still holds it";
  // The last copy of the handle goes here, and that is what closes the call, not the earlier
  // finish.
  deferred.clear();
  g_deferred = nullptr;
  EXPECT_TRUE(dispatcher.wait_for_calls(std::chrono::steady_clock::now() + std::chrono::seconds(10)));
  pool.join();
}

TEST(Dispatcher, ConcurrentAsyncCommandsAnswerInCompletionOrder) {
  std::promise<void> release;
  g_release_slow = &release;
  // Two workers are needed: slow_task occupies one until it is released, and fast_task could not
  // start on a pool of one.
  asio::thread_pool pool(2);
  SharedStates states;
  const auto table = test_table();
  Dispatcher dispatcher(table, states, pool);
  auto log = std::make_shared<AnswerLog>();
  ASSERT_TRUE(dispatcher.dispatch_command(make_request("slow_task", json::object(), log)));
  ASSERT_TRUE(dispatcher.dispatch_command(make_request("fast_task", json::object(), log)));
  auto answers = log->wait_for(1);
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].tag, "fast_task");  // the later request finished first
  // Released only after the first answer was checked, so the order does not depend on timing.
  release.set_value();
  answers = log->wait_for(2);
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[1].tag, "slow_task");
  EXPECT_EQ(answers[1].json, "\"slow\"");
  // The pointer is cleared after the join, when slow_body can no longer read it.
  pool.join();
  g_release_slow = nullptr;
}

TEST(Dispatcher, ExactlyOneWarningPerConvertedFailureAndNoneForDomainCodes) {
  LogCapture capture;
  asio::thread_pool pool(4);
  SharedStates states;
  const auto table = test_table();
  Dispatcher dispatcher(table, states, pool);
  auto log = std::make_shared<AnswerLog>();
  for (int i = 0; i < 50; ++i) {
    dispatcher.dispatch_command(make_request("failing_task", json::object(), log));
    dispatcher.dispatch_command(make_request("refused_task", json::object(), log));
  }
  const auto answers = log->wait_for(100);
  ASSERT_EQ(answers.size(), 100u);
  // Four workers may finish in any order, so the expected code is chosen by tag, which
  // make_request sets to the command name by default.
  for (const auto& a : answers) {
    EXPECT_FALSE(a.ok);
    const json body = json::parse(a.json);
    EXPECT_EQ(body["code"], a.tag == "failing_task" ? "not_found" : "lifecycle");
  }
  // Fifty conversions give fifty warnings, and the fifty refusals add none. The count is taken
  // before the join, so it relies on each warning being logged before its answer is sent.
  EXPECT_EQ(capture.count("desktop command failed"), 50u);
  pool.join();
}

TEST(Dispatcher, AThrowingBodyIsStillAnsweredOnceAsPlainText) {
  asio::thread_pool pool(1);
  SharedStates states;
  const auto table = test_table();
  Dispatcher dispatcher(table, states, pool);
  auto log = std::make_shared<AnswerLog>();
  dispatcher.dispatch_command(make_request("throwing_task", json::object(), log));
  // Joining instead of waiting for one answer also lets a second, unwanted answer arrive before
  // the log is read.
  pool.join();
  const auto answers = log->snapshot();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_FALSE(answers[0].ok);
  EXPECT_EQ(answers[0].json, plain("command throwing_task failed: bug"));
}

TEST(Dispatcher, ManyMixedAsyncCallsAreEachAnsweredOnceToTheirOwnCall) {
  asio::thread_pool pool(4);
  SharedStates states;
  states.set_application(placeholder_state<core::ApplicationState>());
  Dispatcher dispatcher(command_table(), states, pool);
  auto log = std::make_shared<AnswerLog>();
  for (int i = 0; i < 200; ++i) {
    // Every third call lacks its path: 0, 3, up to 198, which makes 67 bad calls and 133 good
    // ones. The index serves as the tag, so an answer can be traced back to its request.
    const bool bad = i % 3 == 0;
    dispatcher.dispatch_command(make_request("engine_discover", bad ? json::object() : json{{"path", "/x"}}, log,
                                             std::to_string(i)));
  }
  // Discovery answers from its blocking step, after its worker returned: wait
  // for the answers rather than for the workers.
  const auto answers = log->wait_for(200);
  ASSERT_EQ(answers.size(), 200u);
  std::set<int> seen;
  for (const auto& a : answers) {
    const int i = std::stoi(a.tag);
    EXPECT_TRUE(seen.insert(i).second);
    // A missing argument is answered with a JSON string, and a call that had its path must get
    // something else. An answer sent to the wrong call shows up as a mismatch with its index.
    EXPECT_EQ(json::parse(a.json).is_string(), i % 3 == 0);
  }
  pool.join();
  // Counting again after the join catches an extra answer sent by a worker after the first 200
  // were in.
  EXPECT_EQ(log->snapshot().size(), 200u);
}

}  // namespace
}  // namespace zoq::desktop
