// The saved geometry of the windows: ".window-state.json" in the config
// directory, keyed by window label, replaced atomically on every close
// request, hide and exit, read once when window "main" is created.
//
// A saved state may only show a window, never hide it, its size is clamped
// to the window's minimum, and a file that cannot be read or parsed means the
// defaults. Plain code, used on the main thread.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq::desktop::shell {

inline constexpr const char* kWindowStateFile = ".window-state.json";
// A larger file is not a saved state: it means the defaults.
inline constexpr std::size_t kWindowStateFileLimit = 1 << 20;

// The six kinds of state (size, position, maximised, visible, decorations,
// full screen).
struct WindowState {
  int width = 0;
  int height = 0;
  std::optional<int> x, y;  // unset: the system places the window
  bool maximized = false;
  bool visible = true;
  bool decorated = true;
  bool fullscreen = false;

  bool operator==(const WindowState&) const = default;
};

using WindowStates = std::map<std::string, WindowState>;

// The states in `file`; empty when the file is missing, unreadable, corrupt,
// larger than the limit, or not a regular file (a link, FIFO or device).
// Entries with an invalid shape are left out.
WindowStates load_window_states(const std::filesystem::path& file);

// Replaces `file` atomically with every state (pretty JSON), mode 0600.
std::expected<void, IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states);

// The state to restore: sizes at least the minimum, always visible.
WindowState restorable(WindowState state, int min_width, int min_height);

// A monitor's work area in screen coordinates.
struct MonitorArea {
  int x = 0, y = 0, width = 0, height = 0;
};

// A saved position moved onto a monitor that exists now: onto the monitor
// the window overlaps most (the first when it overlaps none), wholly inside
// it when the window fits, else with its top-left corner inside. Without
// monitors the position is dropped and the system places the window.
WindowState placed_on_monitors(WindowState state, std::span<const MonitorArea> monitors);

}  // namespace zoq::desktop::shell
