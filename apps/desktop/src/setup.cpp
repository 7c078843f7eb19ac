#include "setup.hpp"

#include <chrono>

#include "activation/activation_inbox.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "shell/gtk_app_handle.hpp"
#include "tray/tray_menu.hpp"
#include "zoq/base/performance.hpp"

namespace zoq::desktop {

std::expected<core::ApplicationState, core::ApplicationError> open_application_storage_default(
    core::ApplicationPaths paths) {
  // Blocks the main thread, and with it the loop, until the database is open
  // and migrated; the work runs on the connection threads.
  return core::open_application_storage(std::move(paths));
}

std::expected<void, std::string> desktop_setup(core::ApplicationPaths paths, shell::Application& application,
                                               SharedStates& command_states, AppHandle& app,
                                               const StorageOpener& open_storage) {
  const auto start = std::chrono::steady_clock::now();
  const std::filesystem::path tray_icons = paths.data / "tray";
  auto state = open_storage(std::move(paths));
  if (!state) return std::unexpected(state.error().display());
  auto application_state = std::make_shared<core::ApplicationState>(std::move(*state));
  auto cancel_state = std::make_shared<DistributionCancelState>();
  application.states().add(application_state, "zoq_core::ApplicationState");
  application.states().add(cancel_state, "zoq_launcher::lifecycle::DistributionCancelState");
  command_states.set_application(application_state);
  command_states.set_distribution_state(cancel_state);

  // Without a tray the window lifecycle is the normal one (a close quits).
  auto lifecycle = application.states().find<Lifecycle>();
  auto inbox = application.states().find<ActivationInbox>();
  if (lifecycle && inbox) {
    // The tray shows the window's icon, and none when that failed to decode.
    const std::string_view icon = application.context().window_icon ? shell::application_icon_png() : "";
    auto tray = setup_tray(app, *lifecycle, *inbox, tray_icons, icon);
    if (tray) application.states().add(std::move(tray), "zoq_launcher::tray::TrayIcon");
  }
  performance_event("desktop setup phase completed", {{"phase", "desktop_setup"}}, start);
  return {};
}

}  // namespace zoq::desktop
