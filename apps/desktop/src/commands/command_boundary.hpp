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
// end on their own, so a blocked command never delays the exit after a
// granted quit. `command_tasks_outstanding` tells the exit path whether any
// are left (the process then ends without running static destructors).
#pragma once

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

}  // namespace zoq::desktop
