#include "setup.hpp"

#include <chrono>

#include "zoq/base/performance.hpp"

namespace zoq::desktop {

std::expected<core::ApplicationState, core::ApplicationError> open_application_storage_default(
    core::ApplicationPaths paths) {
  // Blocks the main thread, and with it the loop, until the database is open
  // and migrated; the work runs on the connection threads.
  return core::open_application_storage(std::move(paths));
}

std::expected<void, std::string> desktop_setup(core::ApplicationPaths paths, shell::Application& application,
                                               const StorageOpener& open_storage) {
  const auto start = std::chrono::steady_clock::now();
  auto state = open_storage(std::move(paths));
  if (!state) return std::unexpected(state.error().display());
  application.states().add(std::make_shared<core::ApplicationState>(std::move(*state)), "zoq_core::ApplicationState");
  application.states().add(std::make_shared<lifecycle::DistributionCancelState>(),
                           "zoq_launcher::lifecycle::DistributionCancelState");
  // The tray comes with its own module; without it the window lifecycle is
  // the normal one (a close quits).
  performance_event("desktop setup phase completed", {{"phase", "desktop_setup"}}, start);
  return {};
}

}  // namespace zoq::desktop
