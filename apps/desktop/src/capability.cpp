/*
 * Decides whether a page may call one of the shell's facility commands, from a table fixed at
 * compile time and a list of window patterns. A grant is made by `core_default_for_main`, which
 * parses the main window's label into its one pattern. `check` then looks the command up in the
 * table, runs the calling window's label through the glob matcher, and takes the page's origin as
 * a flag from its caller. Nothing is changed after the grant is built, so checks can come in any
 * order.
 */
#include "capability.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

namespace zoq::desktop {

namespace {

// The default sets of the nine core tables, by facility.
constexpr std::array<std::string_view, 97> kGranted = {
    // app (8)
    "app|version", "app|name", "app|identifier", "app|bundle_type", "app|shell_version",
    "app|supports_multiple_windows", "app|register_listener", "app|remove_listener",
    // event (4)
    "event|emit", "event|emit_to", "event|listen", "event|unlisten",
    // image (5)
    "image|new", "image|from_bytes", "image|from_path", "image|rgba", "image|size",
    // menu (22)
    "menu|new", "menu|create_default", "menu|append", "menu|prepend", "menu|insert", "menu|remove",
    "menu|remove_at", "menu|items", "menu|get", "menu|popup", "menu|set_as_app_menu", "menu|set_as_window_menu",
    "menu|set_as_windows_menu", "menu|set_as_help_menu", "menu|text", "menu|set_text", "menu|is_enabled",
    "menu|set_enabled", "menu|set_accelerator", "menu|is_checked", "menu|set_checked", "menu|set_icon",
    // path (9)
    "path|resolve_directory", "path|resolve_side_executable", "path|resolve", "path|normalize", "path|join",
    "path|dirname", "path|basename", "path|extname", "path|is_absolute",
    // resources (1)
    "resources|close",
    // tray (16)
    "tray|new", "tray|get_by_id", "tray|remove_by_id", "tray|set_icon", "tray|set_menu", "tray|set_tooltip",
    "tray|set_title", "tray|set_visible", "tray|set_temp_dir_path", "tray|set_icon_as_template",
    "tray|set_show_menu_on_left_click", "tray|icon", "tray|menu", "tray|tooltip", "tray|title", "tray|is_visible",
    // webview (4)
    "webview|get_all_webviews", "webview|webview_position", "webview|webview_size", "webview|toggle_devtools",
    // window (28)
    "window|get_all_windows", "window|available_monitors", "window|current_monitor", "window|primary_monitor",
    "window|monitor_from_point", "window|title", "window|theme", "window|inner_position", "window|outer_position",
    "window|inner_size", "window|outer_size", "window|scale_factor", "window|is_maximized", "window|is_minimized",
    "window|is_fullscreen", "window|is_focused", "window|is_decorated", "window|is_resizable", "window|is_visible",
    "window|is_enabled", "window|is_closable", "window|is_always_on_top", "window|is_maximizable",
    "window|is_minimizable", "window|activity_name", "window|scene_identifier", "window|cursor_position",
    "window|toggle_maximize",
};

// Matches without recursion by remembering the latest star and, on a mismatch, letting that star
// take one more character. With "m*n" and "main", 'm' matches, the star is noted with `resume` at
// 1, 'a' and 'i' each fail against 'n' and move `resume` to 2 and 3, then 'n' matches and both
// ends are reached.
bool glob_match(std::string_view pattern, std::string_view text) {
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (star != std::string_view::npos) {
      // Falling back to the latest star is enough: an earlier one taking more text could not make
      // a match that this one misses.
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  // Pattern characters left over once the text is used up mean no match, so "main?" refuses
  // "main".
  return p == pattern.size();
}

}  // namespace

// Empty text is the one refusal; anything else, with or without wildcards, is a pattern.
std::expected<WindowPattern, std::string> WindowPattern::parse(std::string_view text) {
  if (text.empty()) return std::unexpected(std::string("empty window pattern"));
  return WindowPattern(std::string(text));
}

bool WindowPattern::matches(std::string_view label) const { return glob_match(text_, label); }

ResolvedGrant ResolvedGrant::core_default_for_main() {
  ResolvedGrant grant;
  // One parse of the constant "main" per granted command, as the grant lists
  // the pattern once for each; the parse cannot fail on it.
  grant.windows_.reserve(1);
  for (std::size_t i = 0; i < kGranted.size(); ++i) {
    auto pattern = WindowPattern::parse(kMainWindowLabel);
    // The first parse is kept and later ones are dropped, so the grant ends with a single pattern.
    if (grant.windows_.empty()) grant.windows_.push_back(std::move(*pattern));
  }
  return grant;
}

// The span views a static table, so it stays valid after the grant is gone.
std::span<const std::string_view> ResolvedGrant::commands() const { return kGranted; }

std::string not_allowed_text(std::string_view command) { return fmt::format("Command {} not allowed by ACL", command); }

std::expected<void, std::string> ResolvedGrant::check(std::string_view command, std::string_view window_label,
                                                      bool local_page) const {
  // Names are compared whole and without the "shell:" prefix; a caller must strip it first or
  // nothing is found.
  const bool listed = std::find(kGranted.begin(), kGranted.end(), command) != kGranted.end();
  const bool window_matches = std::any_of(windows_.begin(), windows_.end(),
                                          [&](const WindowPattern& pattern) { return pattern.matches(window_label); });
  // All three conditions must hold, and the refusal doesn't tell which one failed. "window|title"
  // from "main" on a local page passes; from a window labelled "other" it gets the same text as an
  // unlisted command.
  if (listed && local_page && window_matches) return {};
  return std::unexpected(not_allowed_text(command));
}

}  // namespace zoq::desktop
