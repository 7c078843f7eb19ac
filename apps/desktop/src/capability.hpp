// The capability of the window "main": which of the shell's own facility
// commands (window and webview queries, menus, tray, paths, images, events)
// a page may call. Decided when the program is built; the page gets the core
// default set and nothing more, so dialogs, notifications, deep links, the
// self-update and the saved window state are reachable only through the
// program's own commands.
//
// Facility commands travel with the prefix kFacilityCommandPrefix followed by
// "<facility>|<command>"; everything else is a program command for the
// dispatcher and needs no grant. Constant data: safe from any thread.
#pragma once

#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zoq::desktop {

inline constexpr std::string_view kFacilityCommandPrefix = "shell:";
inline constexpr std::string_view kMainWindowLabel = "main";

// A window-matching pattern ("main", or a glob with '*' and '?').
class WindowPattern {
 public:
  static std::expected<WindowPattern, std::string> parse(std::string_view text);
  bool matches(std::string_view label) const;
  const std::string& text() const { return text_; }

 private:
  explicit WindowPattern(std::string text) : text_(std::move(text)) {}
  std::string text_;
};

// The resolved grant: the 97 commands of the nine core default sets, each for
// pages the shell serves itself in windows matching "main".
class ResolvedGrant {
 public:
  static ResolvedGrant core_default_for_main();

  // The granted command names (without the prefix), in table order.
  std::span<const std::string_view> commands() const;
  // Success when `command` (without the prefix) may be called from a window
  // labelled `window_label` showing a page of the application's own scheme
  // (`local_page`); otherwise "Command {} not allowed by ACL" with `command`.
  std::expected<void, std::string> check(std::string_view command, std::string_view window_label,
                                         bool local_page) const;

 private:
  ResolvedGrant() = default;
  std::vector<WindowPattern> windows_;
};

// "Command {} not allowed by ACL".
std::string not_allowed_text(std::string_view command);

// True for a name that addresses a shell facility rather than the dispatcher.
inline bool is_facility_command(std::string_view name) { return name.starts_with(kFacilityCommandPrefix); }

}  // namespace zoq::desktop
