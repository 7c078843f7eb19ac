#include "commands/command_boundary.hpp"

#include <algorithm>
#include <thread>

#include "commands/command_table.hpp"
#include "platform/gtk_calling_window.hpp"
#include "shell/window_facilities.hpp"

namespace zoq::desktop {
namespace {

std::size_t worker_count() {
  // Enough that slow file reads of one command never stall the page's polls.
  return std::clamp<std::size_t>(std::thread::hardware_concurrency(), 4, 16);
}

}  // namespace

CommandBoundary::CommandBoundary() : workers_(worker_count()), dispatcher_(command_table(), states_, workers_) {}

CommandBoundary::~CommandBoundary() {
  bridge_.reset();
  // A granted quit does not wait for queued commands; running ones finish.
  workers_.stop();
  workers_.join();
}

void CommandBoundary::install(const shell::WebViewParts& parts) {
  install(parts.view, parts.content_manager,
          bridge::FacilityRoute{parts.grant, std::string(parts.label), shell::window_facility_answerer(parts.window)},
          std::make_shared<GtkCallingWindow>(parts.window));
}

void CommandBoundary::install(WebKitWebView* view, WebKitUserContentManager* manager,
                              bridge::FacilityRoute facilities, std::shared_ptr<CallingWindow> window) {
  if (bridge_) return;
  bridge_ = std::make_unique<bridge::WebBridge>(view, manager, dispatcher_, std::move(facilities), std::move(window));
}

}  // namespace zoq::desktop
