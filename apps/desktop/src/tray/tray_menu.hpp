// The tray icon and its menu.
//
// The menu logic is plain code over `AppHandle` (the window and exit
// operations of the shell) so it is tested without a display; `setup_tray`
// builds the AppIndicator icon on the GTK main thread. AppIndicator never
// reports failure, so the tray counts as ready only when a status-notifier
// host is registered on the session bus.
#pragma once

#include <array>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "activation/activation_inbox.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop {

struct TrayItem {
  std::string_view id;
  std::string_view text;
  std::string_view link;  // queued before showing the window; empty for none
};

inline constexpr std::array<TrayItem, 6> kTrayItems{{
    {"launcher-show", "Show ZOQ Launcher", ""},
    {"launcher-projects", "Projects", "zoq://projects"},
    {"launcher-engine", "Engine", "zoq://engine"},
    {"launcher-downloads", "Downloads", "zoq://downloads"},
    {"launcher-maintenance", "Maintenance", "zoq://maintenance"},
    {"launcher-quit", "Quit Launcher", ""},
}};
inline constexpr std::string_view kTrayId = "zoq-launcher";
inline constexpr std::string_view kTrayTooltip = "ZOQ Launcher";

// Runs the action of a chosen menu item (ids match exactly).
void handle_tray_menu_event(std::string_view item_id, AppHandle& shell, const Lifecycle& lifecycle,
                            ActivationInbox& inbox);

// Ok when a status-notifier host is registered on the session bus, else the
// reason. Blocking D-Bus call with a short time-out.
std::expected<void, std::string> status_notifier_host_available();

// Builds the tray (the icon PNG is written into `icon_directory`, mode 0700)
// and marks the lifecycle's tray ready; on failure logs "system tray
// unavailable; normal window lifecycle retained" and leaves it not ready.
// The returned handle keeps the icon alive; nullptr when there is no tray.
std::shared_ptr<void> setup_tray(AppHandle& shell, const Lifecycle& lifecycle, ActivationInbox& inbox,
                                 const std::filesystem::path& icon_directory, std::string_view icon_png);

}  // namespace zoq::desktop
