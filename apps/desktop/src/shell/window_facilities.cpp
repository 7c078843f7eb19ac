/*
 * Answers read-only queries about one window as JSON text. The returned callable takes a strong
 * reference for the length of one query, matches the command by its full name and drops the
 * reference before it serialises the result. An empty optional means the command is not answered
 * here, while an error string means the window itself is gone.
 */
#include "shell/window_facilities.hpp"

#include <memory>
#include <string>

namespace zoq::desktop::shell {
namespace {

// GLib tracks a weak reference by its address, so it must neither move nor be copied; the
// shared_ptr below keeps it in place while copies of the lambda share it.
struct WeakWindow {
  GWeakRef ref;
  explicit WeakWindow(GtkWindow* window) { g_weak_ref_init(&ref, window); }
  ~WeakWindow() { g_weak_ref_clear(&ref); }
  WeakWindow(const WeakWindow&) = delete;
  WeakWindow& operator=(const WeakWindow&) = delete;
};

// GTK sizes are in logical pixels: 800 by 600 at scale 2 is reported as 1600 by 1200.
nlohmann::ordered_json size_json(int width, int height, int scale) {
  return {{"width", width * scale}, {"height", height * scale}};
}

// The GdkWindow exists only once the widget is realised; before that every flag reads as false.
bool has_state(GtkWindow* window, GdkWindowState flag) {
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  return gdk != nullptr && (gdk_window_get_state(gdk) & flag) != 0;
}

std::optional<nlohmann::ordered_json> query(GtkWindow* window, std::string_view command) {
  const int scale = gtk_widget_get_scale_factor(GTK_WIDGET(window));
  if (command == "window|inner_size") {
    int width = 0, height = 0;
    gtk_window_get_size(window, &width, &height);
    return size_json(width, height, scale);
  }
  if (command == "window|outer_size") {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
    if (gdk == nullptr) return size_json(0, 0, scale);
    GdkRectangle frame{};
    gdk_window_get_frame_extents(gdk, &frame);
    return size_json(frame.width, frame.height, scale);
  }
  if (command == "window|scale_factor") return nlohmann::ordered_json(static_cast<double>(scale));
  if (command == "window|title") {
    const char* title = gtk_window_get_title(window);
    return nlohmann::ordered_json(std::string(title != nullptr ? title : ""));
  }
  if (command == "window|is_maximized") return nlohmann::ordered_json(gtk_window_is_maximized(window) != FALSE);
  if (command == "window|is_minimized") return nlohmann::ordered_json(has_state(window, GDK_WINDOW_STATE_ICONIFIED));
  if (command == "window|is_fullscreen") {
    return nlohmann::ordered_json(has_state(window, GDK_WINDOW_STATE_FULLSCREEN));
  }
  if (command == "window|is_focused") return nlohmann::ordered_json(gtk_window_is_active(window) != FALSE);
  if (command == "window|is_visible") return nlohmann::ordered_json(gtk_widget_get_visible(GTK_WIDGET(window)) != FALSE);
  return std::nullopt;
}

}  // namespace

bridge::FacilityAnswerer window_facility_answerer(GtkWindow* window) {
  auto weak = std::make_shared<WeakWindow>(window);
  return [weak](std::string_view command,
                const nlohmann::json&) -> std::optional<std::expected<std::string, std::string>> {
    // Returns a new strong reference or null, so the window cannot be finalised during the query;
    // the unref below balances it.
    auto* window = static_cast<GtkWindow*>(g_weak_ref_get(&weak->ref));
    if (window == nullptr) {
      if (!command.starts_with("window|")) return std::nullopt;
      return std::unexpected(std::string("window unavailable"));
    }
    auto result = query(window, command);
    g_object_unref(window);
    if (!result) return std::nullopt;
    return result->dump();
  };
}

}  // namespace zoq::desktop::shell
