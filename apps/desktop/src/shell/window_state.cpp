/*
 * Turns saved window geometry into JSON and back, and adjusts a loaded state before use. Loading
 * is tolerant: an unusable file gives an empty map, and an unusable entry is skipped without
 * losing the others. The two adjusting functions work on a copy and touch no file or window; sizes
 * should be raised to the minimum first, because placement computes with the final width and
 * height.
 */
#include "shell/window_state.hpp"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/bounded_read.hpp"

namespace zoq::desktop::shell {

WindowStates load_window_states(const std::filesystem::path& file) {
  // Not a link, a FIFO or a device, and never more than the limit: a file
  // put there by anyone must not hang or exhaust the start.
  const auto text = read_whole_file(file, kWindowStateFileLimit, LinkRule::Refuse);
  if (!text) return {};
  // With exceptions turned off, a syntax error yields a discarded value, which the next check
  // catches.
  const auto json = nlohmann::json::parse(*text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  WindowStates states;
  for (const auto& [label, value] : json.items()) {
    if (!value.is_object()) continue;
    const auto integer = [&](const char* key) -> std::optional<int> {
      const auto it = value.find(key);
      if (it == value.end() || !it->is_number_integer()) return std::nullopt;
      const auto number = it->get<long long>();
      // Checked while still a long long, before the narrowing to int; the bound also keeps later
      // sums such as x + width far from overflow.
      if (number < -100000 || number > 100000) return std::nullopt;
      return static_cast<int>(number);
    };
    const auto flag = [&](const char* key, bool fallback) {
      const auto it = value.find(key);
      return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    const auto width = integer("width");
    const auto height = integer("height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowState state;
    state.width = *width;
    state.height = *height;
    state.x = integer("x");
    state.y = integer("y");
    // A position counts only as a pair: x without a valid y is dropped too.
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    state.maximized = flag("maximized", false);
    state.visible = flag("visible", true);
    state.decorated = flag("decorated", true);
    state.fullscreen = flag("fullscreen", false);
    states.emplace(label, state);
  }
  return states;
}

std::expected<void, IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states) {
    nlohmann::ordered_json entry{{"width", state.width}, {"height", state.height}};
    // An unset position is left out of the entry, which loading reads back as unset.
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    json[label] = std::move(entry);
  }
  return atomic_replace_file(file, json.dump(2) + "\n", 0600);
}

// Sizes only grow: 300 by 900 with a minimum of 400 by 500 becomes 400 by 900.
WindowState restorable(WindowState state, int min_width, int min_height) {
  state.width = std::max(state.width, min_width);
  state.height = std::max(state.height, min_height);
  // A quit from the tray while hidden must not start the next launch without
  // a window.
  state.visible = true;
  return state;
}

WindowState placed_on_monitors(WindowState state, std::span<const MonitorArea> monitors) {
  if (!state.x || !state.y) return state;
  if (monitors.empty()) {
    state.x = state.y = std::nullopt;
    return state;
  }
  const auto overlap = [&](const MonitorArea& m) {
    const long long w = std::min<long long>(*state.x + state.width, m.x + m.width) - std::max(*state.x, m.x);
    const long long h = std::min<long long>(*state.y + state.height, m.y + m.height) - std::max(*state.y, m.y);
    // Both sides must be positive: for a monitor apart on both axes, two negative lengths would
    // multiply to a false overlap.
    return w > 0 && h > 0 ? w * h : 0;
  };
  const MonitorArea* best = &monitors.front();
  long long best_overlap = overlap(*best);
  for (const MonitorArea& m : monitors) {
    // Strictly greater, so on a tie the earlier monitor wins, and with no overlap at all the first
    // one stays.
    if (const long long o = overlap(m); o > best_overlap) {
      best = &m;
      best_overlap = o;
    }
  }
  const auto clamp = [](int position, int size, int start, int extent) {
    // A window 800 wide at x 1500 on a monitor from 0 to 1920 moves to 1120. If it is wider than
    // the monitor, the max makes the range a single point, the monitor's start, and keeps the
    // upper bound from falling below the lower, which std::clamp forbids.
    return std::clamp(position, start, start + std::max(0, extent - size));
  };
  state.x = clamp(*state.x, state.width, best->x, best->width);
  state.y = clamp(*state.y, state.height, best->y, best->height);
  return state;
}

}  // namespace zoq::desktop::shell
