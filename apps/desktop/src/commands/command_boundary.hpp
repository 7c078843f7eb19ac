// CommandBoundary: what the shell holds to serve the page's commands — the
// command worker pool, the registered shared states, the dispatcher over the
// 68-command table, and the bridge once window "main"'s web view exists.
//
// The shell creates it before the window, installs it from its web-view hook,
// registers the shared states as start-up and setup build them, and destroys
// it after the application. Main thread only, apart from the worker pool.
//
// Destroying it waits for no command: queued tasks are dropped, and tasks
// still running keep the pool, the states and the dispatcher alive until they
// end on their own. The process's end first lets the open calls settle for a
// bounded time (`wait_for_commands`): when some are still open it ends at
// once (`end_process_at_once`), before the boundary is destroyed, since a
// task of the blocking pool may still hold an answer that points into the
// command workers; otherwise `end_process` then tells whether anything is
// left (the process then ends without running static destructors).
#pragma once

#include <chrono>
#include <memory>

#include <asio/thread_pool.hpp>
#include <webkit2/webkit2.h>

#include "bridge/web_bridge.hpp"
#include "commands/command_context.hpp"
#include "commands/dispatcher.hpp"
#include "shell/main_window.hpp"

namespace zoq::desktop {

class CommandBoundary {
 public:
  CommandBoundary();
  ~CommandBoundary();
  CommandBoundary(const CommandBoundary&) = delete;
  CommandBoundary& operator=(const CommandBoundary&) = delete;

  // Installs the bridge on the view of window "main" (once), with the
  // window's facility commands behind the application's capability.
  void install(const shell::WebViewParts& parts);
  void install(WebKitWebView* view, WebKitUserContentManager* manager, bridge::FacilityRoute facilities = {},
               std::shared_ptr<CallingWindow> window = nullptr);

  SharedStates& states() { return core_->states; }
  Dispatcher& dispatcher() { return core_->dispatcher; }
  asio::thread_pool& workers() { return core_->workers; }

  // Waits until every call dispatched so far has settled, or until
  // `deadline`; true when all did.
  bool wait_for_commands(std::chrono::steady_clock::time_point deadline) const {
    return core_->dispatcher.wait_for_calls(deadline);
  }

 private:
  struct Core {
    Core();
    asio::thread_pool workers;
    SharedStates states;
    Dispatcher dispatcher;
  };
  std::unique_ptr<Core> core_;
  std::unique_ptr<bridge::WebBridge> bridge_;
};

// True while a destroyed boundary still has a command task running.
bool command_tasks_outstanding();

// How long the end of the process waits for the work still running: enough
// for a download job to see the console interrupt and settle its row, short
// enough that a stalled read only delays the end.
inline constexpr std::chrono::seconds kExitGrace{3};

// The last step of the process, once its boundaries are destroyed: waits
// until `deadline` for their remaining command tasks and for the shared
// blocking pool to fall idle, then joins the pool, so that none of its
// threads runs while the statics are destroyed, and returns `status`. When
// work outlives the deadline the process ends here with `status`, without
// the static destructors that work may still be using.
int end_process(int status, std::chrono::steady_clock::time_point deadline);

// Ends the process now with `status`, destroying nothing: no boundary, no
// shared state, no static. For an end whose calls are still open.
[[noreturn]] void end_process_at_once(int status);

}  // namespace zoq::desktop
