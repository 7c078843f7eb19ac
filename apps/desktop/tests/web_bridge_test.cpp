// The bridge against a real WebKitWebView; needs a display (the test script
// runs it under xvfb-run and dbus-run-session) and is skipped without one.
#include "bridge/web_bridge.hpp"

#include <cstdlib>
#include <mutex>

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "bridge/page_request.hpp"

namespace zoq::desktop::bridge {
namespace {

using nlohmann::json;

// The script gathers its results and sends them in one report_task call; a rejection it does not
// catch itself is sent as report.error. The raw string hands the backslashes to JavaScript
// unchanged. The tricky text holds a quote, a backslash, a line separator, a closing script tag
// and a template placeholder, which would go wrong if pasted unescaped into a script. Its closing
// tag is written with a backslash because a plain one would end the script element early.
constexpr const char* kPage = R"HTML(<!doctype html><meta charset="utf-8"><script>
(async () => {
  const ipc = window.__ZOQ_IPC__;
  const frames = [];
  let ended = false;
  const ch = ipc.channel(p => frames.push(p.received));
  ch.onend = () => { ended = true; };
  const answer = await ipc.invoke('stream_task', { progress: ch });
  const endBeforeAnswer = ended;
  const inOrder = frames.every((v, i) => v === i);
  const tricky = "q\"b\\s\u2028<\/script>\u00e9${x}";
  const echoed = await ipc.invoke('echo_task', { text: tricky });
  let notFound = null;
  try { await ipc.invoke('Project_list', {}); } catch (e) { notFound = e; }
  let argError = null;
  try { await ipc.invoke('echo_task', {}); } catch (e) { argError = e; }
  await ipc.invoke('report_task', { report: {
    answer, count: frames.length, inOrder, endBeforeAnswer, echoOk: echoed === tricky, notFound, argError } });
})().catch(e => window.__ZOQ_IPC__.invoke('report_task', { report: { error: String(e) } }));
</script>)HTML";

// Carries the page's report from the command body to the test. The mutex guards json; loop is set
// before the bridge exists and is read without the lock.
struct Report {
  std::mutex mutex;
  std::string json;
  GMainLoop* loop = nullptr;
} g_report;

// Sends all frames before it returns, and the local progress handle is destroyed on return. The
// page expects the channel's end to arrive ahead of the answer.
CommandReply stream_body(CommandCall& call) {
  auto progress = call.args.take_progress("progress");
  for (int i = 0; i < 10000; ++i) progress->send(nlohmann::ordered_json{{"received", i}});
  return nlohmann::ordered_json("streamed");
}
// Returns the text as received, so a difference seen by the page comes from the trip there or
// back.
CommandReply echo_body(CommandCall& call) { return nlohmann::ordered_json(call.args.text("text")); }
CommandReply report_body(CommandCall& call) {
  {
    std::lock_guard lock(g_report.mutex);
    g_report.json = call.args.record("report").dump();
  }
  // The lock is already released, so the test can take it as soon as the loop ends. Quitting the
  // loop from another thread is allowed and wakes it.
  g_main_loop_quit(g_report.loop);
  return CommandReply::null();
}

// Kept at namespace scope because the command table stores its address.
const RecordSpec kReport{"Report"};

void serve_page(WebKitURISchemeRequest* request, gpointer) {
  // The stream does not copy the page, which is static and so needs no free function; -1 means up
  // to the terminating null.
  GInputStream* stream = g_memory_input_stream_new_from_data(kPage, -1, nullptr);
  webkit_uri_scheme_request_finish(request, stream, -1, "text/html");
  // The request keeps its own reference to the stream, so this drops only the one made here.
  g_object_unref(stream);
}

TEST(WebBridge, PageRoundTripStreamsTenThousandFramesInOrderBeforeTheAnswer) {
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr)
    GTEST_SKIP() << "no display (run through scripts/test.d/20-web-bridge)";
  ASSERT_TRUE(gtk_init_check(nullptr, nullptr));

  WebKitWebContext* context = webkit_web_context_new();
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), serve_page, nullptr, nullptr);
  webkit_security_manager_register_uri_scheme_as_secure(webkit_web_context_get_security_manager(context),
                                                        std::string(kAppScheme).c_str());
  WebKitUserContentManager* manager = webkit_user_content_manager_new();
  // The context and the content manager can be set only during construction, hence g_object_new
  // with both properties.
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "user-content-manager", manager, nullptr));
  webkit_settings_set_enable_write_console_messages_to_stdout(webkit_web_view_get_settings(view), TRUE);
  // A dead web process can no longer report, so this fails the test at once instead of waiting for
  // the timer.
  g_signal_connect(view, "web-process-terminated",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebProcessTerminationReason reason, gpointer) {
                     ADD_FAILURE() << "web process terminated: " << reason;
                     g_main_loop_quit(g_report.loop);
                   }),
                   nullptr);
  GtkWidget* window = gtk_offscreen_window_new();
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  gtk_widget_show_all(window);

  asio::thread_pool pool(2);
  SharedStates states;
  // Project_list is deliberately absent: the page calls it to get the not found message.
  const std::vector<CommandSpec> table = {
      {"stream_task", "test", RunMode::async, {}, {ArgSpec{"progress", ArgKind::progress}}, stream_body},
      {"echo_task", "test", RunMode::async, {}, {ArgSpec{"text", ArgKind::text}}, echo_body},
      {"report_task", "test", RunMode::async, {}, {ArgSpec{"report", ArgKind::record, false, nullptr, &kReport}},
       report_body},
  };
  Dispatcher dispatcher(table, states, pool);
  g_report.loop = g_main_loop_new(nullptr, FALSE);
  {
    // The bridge lives only in this block, and the pool is joined inside it, so no command body is
    // still running when the bridge is destroyed.
    WebBridge bridge(view, manager, dispatcher);
    webkit_web_view_load_uri(view, "zoq-app://localhost/index.html");
    // Ends the loop after 120 seconds, or the number given in the environment. The report is then
    // still empty, which the check after the block turns into a failure.
    const guint timeout = g_timeout_add_seconds(
        std::getenv("ZOQ_BRIDGE_TEST_TIMEOUT") ? std::atoi(std::getenv("ZOQ_BRIDGE_TEST_TIMEOUT")) : 120, [](gpointer) -> gboolean { g_main_loop_quit(g_report.loop); return G_SOURCE_REMOVE; }, nullptr);
    g_main_loop_run(g_report.loop);
    // A timer that fired has already removed itself. Looking it up first avoids the warning GLib
    // logs when asked to remove an unknown id.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, timeout)) g_source_destroy(source);
    pool.join();
  }

  std::string text;
  {
    std::lock_guard lock(g_report.mutex);
    text = g_report.json;
  }
  ASSERT_FALSE(text.empty()) << "the page never reported";
  const json report = json::parse(text);
  ASSERT_FALSE(report.contains("error")) << report.dump();
  EXPECT_EQ(report["answer"], "streamed");
  // Together with inOrder, which compares each frame with its index, this shows that frames 0 to
  // 9999 each arrived once.
  EXPECT_EQ(report["count"], 10000);
  EXPECT_EQ(report["inOrder"], true);
  EXPECT_EQ(report["endBeforeAnswer"], true);
  EXPECT_EQ(report["echoOk"], true);
  EXPECT_EQ(report["notFound"], "Command Project_list not found");
  EXPECT_EQ(report["argError"],
            "invalid args `text` for command `echo_task`: command echo_task missing required key text");

  // The view belongs to the window and goes with it; the manager and the context were created here
  // and need their own unref.
  gtk_widget_destroy(window);
  g_object_unref(manager);
  g_object_unref(context);
  g_main_loop_unref(g_report.loop);
}

}  // namespace
}  // namespace zoq::desktop::bridge
