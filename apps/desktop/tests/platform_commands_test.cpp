/*
 * Tests how a desktop command asks the user for a path, from the dialog it requests to the JSON it
 * answers. Most of it runs through the real dispatcher with a scripted window, which records each
 * dialog request and plays back a prepared answer that the command then checks. The last test
 * leaves the dispatcher out and drives a real GTK chooser, handing its answer to the same checking
 * function. No GTK main loop runs there, so the test has to process pending events itself whenever
 * it waits.
 */
#include "commands/platform_commands.hpp"

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <cstdlib>
#include <mutex>

#include "commands/command_table.hpp"
#include "dispatch_harness.hpp"
#include "log_capture.hpp"
#include "scripted_window.hpp"
#include "platform/gtk_calling_window.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;

// The dispatcher works on the pool and the shared states, so both are declared before it and
// outlive it.
class PickNativePath : public ::testing::Test {
 protected:
  PickNativePath() : dispatcher_(command_table(), states_, workers_) {}
  // Waits for work still on the pool before any member is destroyed, since a running command may
  // use the states.
  ~PickNativePath() override { workers_.join(); }

  // Sends one request and waits for its answer. The log is shared by all picks of a test, so the
  // wait is for one entry more than before, and the newest entry belongs to this call only while
  // no other pick is under way.
  RecordedAnswer pick(json kind) {
    const std::size_t before = log_->snapshot().size();
    CommandRequest request = make_request("pick_native_path", {{"kind", kind}}, log_);
    request.window = window_;
    EXPECT_TRUE(dispatcher_.dispatch_command(std::move(request)));
    return log_->wait_for(before + 1).back();
  }

  asio::thread_pool workers_{2};
  SharedStates states_;
  Dispatcher dispatcher_;
  std::shared_ptr<ScriptedWindow> window_ = std::make_shared<ScriptedWindow>();
  std::shared_ptr<AnswerLog> log_ = std::make_shared<AnswerLog>();
};

TEST_F(PickNativePath, EachKindOpensItsOwnDialogAndACancelIsNull) {
  // Only trusted_root carries a filter; the other kinds must ask for none.
  const struct {
    const char* kind;
    const char* title;
    bool folder;
    std::optional<std::string> filter;
  } kinds[] = {
      {"project_manifest", "Select zoqProject manifest", false, std::nullopt},
      {"plugin_environment", "Select a local plugin environment index", false, std::nullopt},
      {"project_directory", "Select project or discovery directory", true, std::nullopt},
      {"engine_directory", "Select ZOQ engine directory", true, std::nullopt},
      {"repository_directory", "Select signed repository directory", true, std::nullopt},
      {"trusted_root", "Select independently provisioned TUF root", false, "JSON root metadata *.json"},
  };
  for (const auto& k : kinds) {
    // Cleared in each round so that exactly one request is expected, not a growing number.
    window_->requests.clear();
    const RecordedAnswer answer = pick(k.kind);
    EXPECT_TRUE(answer.ok) << k.kind;
    // Nothing is scripted here, so the window plays a cancelled dialog. That is a success with
    // null, not an error.
    EXPECT_EQ(answer.json, "null") << k.kind;
    ASSERT_EQ(window_->requests.size(), 1u);
    const DialogRequest& request = window_->requests[0];
    EXPECT_EQ(request.title, k.title);
    EXPECT_EQ(request.folder, k.folder) << k.kind;
    // Joins name and pattern into one value for the table, here "JSON root metadata" and "*.json".
    // Without a filter it stays empty, which also tells a missing filter from an empty one.
    const std::optional<std::string> filter =
        request.filter_name ? std::optional(*request.filter_name + " " + *request.filter_pattern) : std::nullopt;
    EXPECT_EQ(filter, k.filter) << k.kind;
  }
  // An unknown kind is the frame's refusal; no dialog opens.
  window_->requests.clear();
  const RecordedAnswer refused = pick("engine_dir");
  EXPECT_FALSE(refused.ok);
  // A bare string marks a refusal before the command ran; its own errors are objects with a code.
  EXPECT_TRUE(json::parse(refused.json).is_string());
  EXPECT_TRUE(window_->requests.empty());
}

TEST_F(PickNativePath, AnswersAreCheckedInOrderAndFailAsUnloggedPlatformErrors) {
  using A = ScriptedWindow::Answer;
  // The two paths with \xff fix the order of the checks. With a bad byte in the file name too, the
  // name is reported; with one only in the directory, the name passes and the Unicode check
  // refuses. The name must also match in case.
  const struct {
    const char* kind;
    A answer;
    std::string path;
    std::string expected;
  } cases[] = {
      {"project_manifest", A::path, "/home/u/game/zoqProject", R"("/home/u/game/zoqProject")"},
      {"project_manifest", A::path, "/home/u/game/zoqProject.txt",
       R"({"code":"platform","message":"Select the extensionless file named zoqProject"})"},
      {"project_manifest", A::path, "/home/u/game/ZOQPROJECT",
       R"({"code":"platform","message":"Select the extensionless file named zoqProject"})"},
      {"project_manifest", A::path, "/home/u/\xff/zoqProject\xff",
       R"({"code":"platform","message":"Select the extensionless file named zoqProject"})"},
      {"project_manifest", A::path, "/home/u/\xff/zoqProject",
       R"({"code":"platform","message":"Selected path is not Unicode"})"},
      {"engine_directory", A::path, "/opt/zoq/\xc3", R"({"code":"platform","message":"Selected path is not Unicode"})"},
      {"engine_directory", A::path, "/opt/zo\"q\\", R"("/opt/zo\"q\\")"},
      {"trusted_root", A::no_local_path, "", R"({"code":"platform","message":"URL is not a valid path"})"},
      {"plugin_environment", A::drop, "", R"({"code":"platform","message":"channel closed"})"},
  };
  // Created before the first pick so that it sees the log output of every case.
  LogCapture log;
  for (const auto& c : cases) {
    window_->script(c.answer, c.path);
    const RecordedAnswer answer = pick(c.kind);
    EXPECT_EQ(answer.json, c.expected) << c.kind << " " << c.path;
    // A chosen path is answered as a JSON string and so starts with a quote, while an error object
    // starts with a brace. The expected text therefore also tells whether the call should succeed.
    EXPECT_EQ(answer.ok, c.expected.front() == '"') << c.kind << " " << c.path;
  }
  EXPECT_EQ(log.count("desktop command failed"), 0u);
}

// One real GTK chooser on the test display: shown, a file chosen in it, and
// the path answered. Runs under xvfb-run with the desktop-shell-gui test.
TEST(ShellGuiPicker, ARealChooserAnswersTheChosenFile) {
  const char* enabled = std::getenv("ZOQ_GUI_TESTS");
  // The display is tried only once the variable is set. gtk_init_check reports a missing display
  // by returning false, where gtk_init would end the process.
  if (enabled == nullptr || std::string_view(enabled) != "1" || !gtk_init_check(nullptr, nullptr))
    GTEST_SKIP() << "needs ZOQ_GUI_TESTS=1 and a display";
  ::unsetenv("GTK_USE_PORTAL");
  zoq::testing::TempDir dir;
  zoq::testing::write_file(dir / "game" / "zoqProject", "Project {}");
  GtkCallingWindow window(nullptr);
  std::promise<DialogAnswer> promise;
  // Taken before the promise is moved into the reply, because the moved-from promise can no longer
  // hand out a future.
  std::future<DialogAnswer> answer = promise.get_future();
  window.show_dialog(pick_dialog_request(PickKind::project_manifest), DialogReply::into(std::move(promise)));

  // The chooser appears as a toplevel dialog of its title; choose the file in it.
  GtkWidget* chooser = nullptr;
  // Gives up after 2000 rounds of about a millisecond each, so a chooser that never appears fails
  // the test and does not hang it.
  for (int spins = 0; spins < 2000 && chooser == nullptr; ++spins) {
    while (gtk_events_pending()) gtk_main_iteration();
    GList* toplevels = gtk_window_list_toplevels();
    for (GList* item = toplevels; item != nullptr; item = item->next) {
      GtkWindow* candidate = GTK_WINDOW(item->data);
      const char* title = gtk_window_get_title(candidate);
      // A window may have no title, and building a string_view from null is undefined, so the null
      // check has to come first.
      if (GTK_IS_FILE_CHOOSER(candidate) && title != nullptr &&
          std::string_view(title) == "Select zoqProject manifest" && gtk_widget_get_visible(GTK_WIDGET(candidate)))
        chooser = GTK_WIDGET(candidate);
    }
    // Frees the list only; the windows in it belong to GTK.
    g_list_free(toplevels);
    if (chooser == nullptr) g_usleep(1000);
  }
  ASSERT_NE(chooser, nullptr) << "no chooser was shown";
  const std::string file = (dir / "game" / "zoqProject").string();
  // The chooser loads the folder before it selects: wait until the file is selected.
  ASSERT_TRUE(gtk_file_chooser_select_filename(GTK_FILE_CHOOSER(chooser), file.c_str()));
  // GTK returns a newly allocated name, or null while nothing is selected. It is compared before
  // it is freed, and g_free accepts null.
  const auto selected = [&] {
    char* current = gtk_file_chooser_get_filename(GTK_FILE_CHOOSER(chooser));
    const bool same = current != nullptr && file == current;
    g_free(current);
    return same;
  };
  for (int spins = 0; spins < 10000 && !selected(); ++spins) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(1000);
  }
  ASSERT_TRUE(selected()) << "the chooser never selected the file";
  // Sends the response that the accept button would give, so no click has to be simulated.
  gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_ACCEPT);
  // Polls with a zero timeout. Blocking on the future would stop the event processing that
  // delivers the answer.
  for (int spins = 0; spins < 10000 && answer.wait_for(std::chrono::seconds(0)) != std::future_status::ready; ++spins) {
    while (gtk_events_pending()) gtk_main_iteration();
    g_usleep(1000);
  }
  ASSERT_EQ(answer.wait_for(std::chrono::seconds(0)), std::future_status::ready) << "the chooser never answered";
  // The path is checked as the command would check it. dump() adds the quotes and escapes, so the
  // comparison is with the JSON text and not the plain path.
  EXPECT_EQ(pick_answer(PickKind::project_manifest, answer.get()).answer().second, json(file).dump());
}

}  // namespace
}  // namespace zoq::desktop
