// CommandBoundary: what the shell holds to serve the page's commands — the
// command worker pool, the registered shared states, the dispatcher over the
// 68-command table, and the bridge once window "main"'s web view exists.
//
// The shell creates it before the window, installs it from its web-view hook,
// registers the shared states as start-up and setup build them, and destroys
// it after the application. Main thread only, apart from the worker pool.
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

  SharedStates& states() { return states_; }
  Dispatcher& dispatcher() { return dispatcher_; }

 private:
  asio::thread_pool workers_;
  SharedStates states_;
  Dispatcher dispatcher_;
  std::unique_ptr<bridge::WebBridge> bridge_;
};

}  // namespace zoq::desktop
