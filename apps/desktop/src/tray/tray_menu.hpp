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

// An event of the tray icon itself (not of its menu).
enum class TrayIconEventKind { Click, DoubleClick, Enter, Move, Leave };
enum class TrayMouseButton { Left, Right, Middle };
enum class TrayButtonState { Up, Down };
struct TrayIconEvent {
  TrayIconEventKind kind;
  TrayMouseButton button = TrayMouseButton::Left;
  TrayButtonState state = TrayButtonState::Up;
};

// Shows the main window on the release of a left click; every other event
// does nothing. Status-notifier hosts open the menu on any click and deliver
// no release, so only synthetic events reach it.
void handle_tray_icon_event(const TrayIconEvent& event, AppHandle& shell);

// The icon image as status-notifier hosts find it: a file in a theme path.
struct TrayIconFile {
  std::filesystem::path directory;  // given to the indicator as its icon theme path
  std::string name;                 // the file name without ".png", carrying the content's hash
};

// Writes `png` into `directory` (created 0700) as "zoq-launcher-<hash>.png"
// by atomic replacement, so a host never reads a partly written image and a
// changed image never hides behind a name a host has cached; icon files of
// other contents are removed.
std::expected<TrayIconFile, std::string> write_tray_icon(const std::filesystem::path& directory, std::string_view png);

// Ok when a status-notifier host is registered on the session bus, else the
// reason. Blocking D-Bus call with a short time-out.
std::expected<void, std::string> status_notifier_host_available();

// Builds the tray and marks the lifecycle's tray ready. The icon shows
// `icon_png` (written by `write_tray_icon`), or no image when it is empty
// (the window icon failed to decode); on failure logs "system tray
// unavailable; normal window lifecycle retained" and leaves it not ready.
// The returned handle keeps the icon alive; nullptr when there is no tray.
std::shared_ptr<void> setup_tray(AppHandle& shell, const Lifecycle& lifecycle, ActivationInbox& inbox,
                                 const std::filesystem::path& icon_directory, std::string_view icon_png);

}  // namespace zoq::desktop
