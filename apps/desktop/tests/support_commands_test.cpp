/*
 * Sends the support report and export commands through the fixture's dispatcher and checks their
 * JSON answers, the files written and the lifecycle operation held meanwhile. A ScriptedWindow
 * plays the folder picker: a test scripts its answer first, then dispatches an export whose
 * request carries that window. Answers arrive in a shared log, so the tests wait on the log to
 * learn how a command ended. Dropping one table makes the registry part of a report unavailable
 * while the report itself still succeeds.
 */
#include "commands/support_commands.hpp"

#include <unistd.h>

#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "log_capture.hpp"
#include "scripted_window.hpp"
#include "zoq/core/support_report.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
using A = ScriptedWindow::Answer;

class SupportCommands : public CommandFixture {
 protected:
  // Sends one export and waits for its answer. The log keeps earlier answers, so its size is taken
  // before the dispatch: with 1 answer already there, it waits for 2 and returns the last. No
  // other command may be in flight, or the last answer could belong to that one.
  RecordedAnswer send_export() {
    const std::size_t before = log_->snapshot().size();
    CommandRequest request = make_request("support_export", json::object(), log_);
    request.window = window_;
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(request)));
    return log_->wait_for(before + 1).back();
  }
  // Counts the direct entries of any type, folders included; the default-constructed iterator is
  // the end of the range.
  std::size_t files_in(const std::filesystem::path& folder) {
    return std::distance(std::filesystem::directory_iterator(folder), {});
  }
  void drop_a_table() {
    ASSERT_TRUE(application_->pool.call([](storage::Connection& c) { return c.execute_batch("DROP TABLE projects"); }));
  }

  std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
  zoq::testing::TempDir out_;
};

TEST_F(SupportCommands, TheReportIsTheCompactReportAndSurvivesABrokenDatabase) {
  LogCapture captured;
  const RecordedAnswer fresh = call("support_report");
  ASSERT_TRUE(fresh.ok);
  // Compares the serialized text, so key order and spacing count as well as the values.
  EXPECT_EQ(fresh.json, core::serialize_support_report(core::build_support_report(*application_)));

  drop_a_table();
  const json broken = ok("support_report");
  EXPECT_EQ(broken["registry"]["status"], "unavailable");
  EXPECT_EQ(broken["registry"]["error"]["code"], "storage");
  EXPECT_EQ(broken["cache"]["status"], "available");
  // The capture spans both calls: an unavailable registry is reported in the answer and logs
  // nothing.
  EXPECT_TRUE(captured.events().empty());
}

TEST_F(SupportCommands, AnExportAsksForAFolderAndWritesAFreshFileThere) {
  window_->script(A::path, out_.path().string());
  const RecordedAnswer first = send_export();
  ASSERT_TRUE(first.ok) << first.json;
  ASSERT_EQ(window_->requests.size(), 1u);
  EXPECT_EQ(window_->requests[0].title, "Select support report destination");
  EXPECT_TRUE(window_->requests[0].folder);
  EXPECT_FALSE(window_->requests[0].filter_name);

  const json written = json::parse(first.json);
  ASSERT_EQ(written.size(), 2u);
  // Checked on the raw text because nlohmann::json sorts object keys, so the parsed value cannot
  // show which key was sent first.
  EXPECT_TRUE(first.json.starts_with(R"({"path":)")) << first.json;
  const std::filesystem::path file = written["path"].get<std::string>();
  EXPECT_EQ(file.parent_path(), out_.path());
  EXPECT_EQ(written["bytes"], std::filesystem::file_size(file));
  // Both sides are parsed, so the file may be laid out differently from the command's answer.
  EXPECT_EQ(json::parse(zoq::testing::read_file(file)), json::parse(call("support_report").json));

  // Still written with the registry unavailable; each export is its own file.
  drop_a_table();
  // No new script is given, so this export relies on the folder answer set at the top still
  // applying.
  const RecordedAnswer second = send_export();
  ASSERT_TRUE(second.ok) << second.json;
  EXPECT_EQ(json::parse(zoq::testing::read_file(json::parse(second.json)["path"].get<std::string>()))["registry"]["status"],
            "unavailable");
  EXPECT_EQ(files_in(out_.path()), 2u);
  EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
}

TEST_F(SupportCommands, QuitIsRefusedWhileThePickerIsOpenAndACancelWritesNothing) {
  // The picker stays open until answer_held is called. send_export cannot be used here, since it
  // would block on an answer that the test itself has yet to release.
  window_->script(A::hold);
  CommandRequest request = make_request("support_export", json::object(), log_);
  request.window = window_;
  ASSERT_TRUE(dispatcher_.dispatch_command(std::move(request)));
  // Without this wait the status could be read before the command has opened its operation.
  window_->wait_until_held();
  const auto open = lifecycle_->status_snapshot().value();
  ASSERT_EQ(open.active.size(), 1u);
  EXPECT_EQ(open.active[0].label, "Export support report");
  EXPECT_FALSE(lifecycle_->request_quit());

  // An empty answer is a cancel, which counts as success with a null result and not as a failure.
  window_->answer_held(std::nullopt);
  const RecordedAnswer cancelled = log_->wait_for(1).back();
  EXPECT_TRUE(cancelled.ok);
  EXPECT_EQ(cancelled.json, "null");
  EXPECT_EQ(files_in(out_.path()), 0u);
  EXPECT_TRUE(lifecycle_->request_quit());
}

TEST_F(SupportCommands, FailuresKeepTheFolderEmptyAndCloseTheOperation) {
  zoq::testing::write_file(out_ / "file", "x");
  // Root is not stopped by permission bits, so a folder with mode 0500 would still be writable;
  // /sys refuses new files even to root.
  const std::filesystem::path unwritable = ::geteuid() == 0 ? std::filesystem::path("/sys") : out_ / "locked";
  if (::geteuid() != 0) {
    std::filesystem::create_directory(unwritable);
    std::filesystem::permissions(unwritable, std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  }
  struct Case {
    A answer;
    std::string path;
    std::string code;
    std::string message_start;
    bool logged;
  };
  const std::vector<Case> cases = {
      {A::drop, "", "internal", "", true},
      {A::no_local_path, "", "internal", "", true},
      {A::path, (out_ / "missing").string(), "invalid_input", "Select a directory", true},
      {A::path, (out_ / "file").string(), "invalid_input", "Select a directory", true},
      {A::path, unwritable.string(), "permission_denied", "Permission denied", true},
  };
  for (const Case& c : cases) {
    // A new capture for each case keeps the warning count below to this one export.
    LogCapture captured;
    window_->script(c.answer, c.path);
    const RecordedAnswer answer = send_export();
    ASSERT_FALSE(answer.ok) << c.path;
    const json failure = json::parse(answer.json);
    EXPECT_EQ(failure["code"], c.code) << c.path << answer.json;
    EXPECT_TRUE(failure["message"].get<std::string>().starts_with(c.message_start)) << answer.json;
    std::size_t warnings = 0;
    // Each matching event adds 1, so the check fails both when the failure is not logged and when
    // it is logged twice.
    for (const auto& e : captured.events()) warnings += e.message == "desktop command failed";
    EXPECT_EQ(warnings, 1u) << answer.json;
    EXPECT_TRUE(lifecycle_->status_snapshot()->active.empty());
  }
  // These are the entries the test made itself: "file" alone as root, "file" and "locked"
  // otherwise. A higher count would mean a failed export left something behind.
  EXPECT_EQ(files_in(out_.path()), ::geteuid() == 0 ? 1u : 2u);
  if (::geteuid() != 0) std::filesystem::permissions(unwritable, std::filesystem::perms::owner_all);

  // An exclusive update refuses the export before any dialog.
  window_->requests.clear();
  // The handle is kept to the end of the test so that the update is still open when the export is
  // sent.
  auto update = lifecycle_->open_update_operation("Check Launcher update");
  ASSERT_TRUE(update);
  EXPECT_EQ(json::parse(send_export().json), error("lifecycle", kExitingOrUpdating));
  EXPECT_TRUE(window_->requests.empty());
}

}  // namespace
}  // namespace zoq::desktop
