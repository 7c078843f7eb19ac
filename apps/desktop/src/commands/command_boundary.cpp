#include "commands/command_boundary.hpp"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "commands/command_table.hpp"
#include "platform/gtk_calling_window.hpp"
#include "shell/window_facilities.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/processor_count.hpp"

namespace zoq::desktop {
namespace {

std::size_t worker_count() {
  // Enough that slow file reads of one command never stall the page's polls.
  return std::clamp<std::size_t>(processor_count(), 4, 16);
}

std::atomic<int> g_abandoned_pools{0};

}  // namespace

CommandBoundary::Core::Core() : workers(worker_count()), dispatcher(command_table(), states, workers) {}

CommandBoundary::CommandBoundary() : core_(std::make_unique<Core>()) {}

CommandBoundary::~CommandBoundary() {
  bridge_.reset();
  core_->workers.stop();
  // The join happens off this thread: the running tasks end when they end,
  // and the last of them releases what they use.
  g_abandoned_pools.fetch_add(1, std::memory_order_acq_rel);
  std::thread([core = std::move(core_)]() mutable {
    core->workers.join();
    core.reset();
    g_abandoned_pools.fetch_sub(1, std::memory_order_acq_rel);
  }).detach();
}

bool command_tasks_outstanding() { return g_abandoned_pools.load(std::memory_order_acquire) > 0; }

int end_process(int status, std::chrono::steady_clock::time_point deadline) {
  // Polled: the joining threads are detached, and a condition variable
  // they signal could be destroyed under them by the static destructors.
  while (command_tasks_outstanding() && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  if (command_tasks_outstanding() || !BlockingPool::shared().wait_idle(deadline)) end_process_at_once(status);
  BlockingPool::shared().stop();
  return status;
}

void end_process_at_once(int status) {
  std::fflush(nullptr);
  std::quick_exit(status);
}

void CommandBoundary::install(const shell::WebViewParts& parts) {
  install(parts.view, parts.content_manager,
          bridge::FacilityRoute{parts.grant, std::string(parts.label), shell::window_facility_answerer(parts.window)},
          std::make_shared<GtkCallingWindow>(parts.window));
}

void CommandBoundary::install(WebKitWebView* view, WebKitUserContentManager* manager,
                              bridge::FacilityRoute facilities, std::shared_ptr<CallingWindow> window) {
  if (bridge_) return;
  bridge_ = std::make_unique<bridge::WebBridge>(view, manager, core_->dispatcher, std::move(facilities),
                                                std::move(window));
}

}  // namespace zoq::desktop
