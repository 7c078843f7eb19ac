// WebBridge: the command bridge on window "main"'s WebKitWebView.
//
// Installs the IPC script (top frame, document start) and the script message
// handler "zoq"; each message is one call {id, cmd, args}, accepted only while
// the view shows a page of the application's scheme, and handed to the
// dispatcher. Answers and channel frames come back through one Outbox, are
// drained on the GTK main thread and reach the page as arguments of
// webkit_web_view_call_async_javascript_function (a GVariant dictionary of
// strict JSON text), never spliced into script source.
//
// Threading: construct, use and destroy on the GTK main thread. Tasks may
// outlive the bridge: their pushes are then refused.
#pragma once

#include <memory>

#include <webkit2/webkit2.h>

#include "bridge/facility_route.hpp"
#include "bridge/outbox.hpp"
#include "commands/dispatcher.hpp"

namespace zoq::desktop::bridge {

class WebBridge {
 public:
  // `view` must use `manager`; both and `dispatcher` outlive the bridge.
  WebBridge(WebKitWebView* view, WebKitUserContentManager* manager, Dispatcher& dispatcher,
            FacilityRoute facilities = {}, std::shared_ptr<CallingWindow> window = nullptr);
  ~WebBridge();
  WebBridge(const WebBridge&) = delete;
  WebBridge& operator=(const WebBridge&) = delete;

 private:
  struct Core;
  static void on_script_message(WebKitUserContentManager* manager, WebKitJavascriptResult* result, gpointer self);
  void handle_message(const std::string& text);

  std::shared_ptr<Core> core_;
  WebKitUserContentManager* manager_;
  Dispatcher& dispatcher_;
  FacilityRoute facilities_;
  std::shared_ptr<CallingWindow> window_;
  std::shared_ptr<OutboxChannelOpener> channels_;
  gulong handler_id_ = 0;
};

}  // namespace zoq::desktop::bridge
