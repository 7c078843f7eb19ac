/*
 * Builds the GTK window around one WebKit view, restores its saved geometry and keeps that
 * geometry current while it runs. The constructor sets up the window, then the web context and
 * view, then the signal handlers, and loads the page last. Configure and window-state events
 * update `state_`, which `save_state` writes out on hide, on a close request and when the
 * application grants an exit. Navigation is filtered in `on_decide_policy`. The context passed in
 * is borrowed and must outlive the window.
 */
#include "shell/main_window.hpp"

#include <vector>

#include "shell/asset_scheme.hpp"
#include "shell/navigation_policy.hpp"
#include "shell/web_view_settings.hpp"
#include "zoq/base/clock.hpp"
#include "zoq/base/log.hpp"

namespace zoq::desktop::shell {

namespace {

constexpr std::string_view kTarget = "zoq_launcher";
// Starts as the time of static initialisation; `mark_process_start` replaces it, and the page load
// time is measured from it.
std::chrono::steady_clock::time_point g_process_start = std::chrono::steady_clock::now();

// Work areas leave out space reserved by panels and docks. Without a display the list is empty.
std::vector<MonitorArea> monitor_areas(GdkDisplay* display) {
  std::vector<MonitorArea> areas;
  const int count = display != nullptr ? gdk_display_get_n_monitors(display) : 0;
  for (int i = 0; i < count; ++i) {
    GdkRectangle area{};
    gdk_monitor_get_workarea(gdk_display_get_monitor(display, i), &area);
    areas.push_back({area.x, area.y, area.width, area.height});
  }
  return areas;
}

}  // namespace

void mark_process_start() { g_process_start = std::chrono::steady_clock::now(); }
std::chrono::steady_clock::time_point process_start() { return g_process_start; }

MainWindow::MainWindow(GtkApplication* application, const ApplicationContext& context,
                       std::filesystem::path state_file, const WebViewInstaller& install,
                       std::function<void()> on_close_request)
    : label_(context.main_window().label), state_file_(std::move(state_file)),
      on_close_request_(std::move(on_close_request)) {
  const WindowConfig& config = context.main_window();
  window_ = GTK_WINDOW(gtk_application_window_new(application));
  // Holds a reference of the object's own, so `window_` stays a valid pointer through
  // gtk_widget_destroy until the destructor's unref.
  g_object_ref_sink(window_);
  gtk_window_set_title(window_, config.title.c_str());
  gtk_window_set_position(window_, GTK_WIN_POS_NONE);
  gtk_window_set_default_size(window_, static_cast<int>(config.width), static_cast<int>(config.height));
  GdkGeometry geometry{};
  geometry.min_width = static_cast<int>(config.min_width);
  geometry.min_height = static_cast<int>(config.min_height);
  gtk_window_set_geometry_hints(window_, nullptr, &geometry, GDK_HINT_MIN_SIZE);
  if (context.window_icon) {
    const RgbaImage& icon = *context.window_icon;
    // The pixbuf does not copy the pixels and has no free function, so the image in the context
    // must stay alive as long as the icon is in use. A row is four bytes per pixel: 32 pixels make
    // a stride of 128.
    GdkPixbuf* pixbuf = gdk_pixbuf_new_from_data(icon.pixels.data(), GDK_COLORSPACE_RGB, TRUE, 8, icon.width,
                                                 icon.height, icon.width * 4, nullptr, nullptr);
    gtk_window_set_icon(window_, pixbuf);
    g_object_unref(pixbuf);
  }

  // Gives `state_` a usable size for a save that comes before any configure event or without a
  // saved entry.
  state_.width = static_cast<int>(config.width);
  state_.height = static_cast<int>(config.height);
  const auto saved = load_window_states(state_file_);
  if (const auto it = saved.find(label_); it != saved.end()) {
    const WindowState restored = placed_on_monitors(
        restorable(it->second, static_cast<int>(config.min_width), static_cast<int>(config.min_height)),
        monitor_areas(gtk_widget_get_display(GTK_WIDGET(window_))));
    // The normal size is set before maximising, so a window saved as 1200x800 and maximised has
    // 1200x800 to return to.
    gtk_window_set_default_size(window_, restored.width, restored.height);
    // Positions work on X11; Wayland ignores them.
    if (restored.x && restored.y) gtk_window_move(window_, *restored.x, *restored.y);
    if (restored.maximized) gtk_window_maximize(window_);
    if (restored.fullscreen) gtk_window_fullscreen(window_);
    gtk_window_set_decorated(window_, restored.decorated);
    // Taking over the maximised and fullscreen flags too keeps `on_configure` from replacing the
    // restored normal size with the enlarged one.
    state_ = restored;
  }

  web_context_ = new_web_context();
  // The scheme must be known to the web context before the load below, or the page's address could
  // not be answered.
  register_asset_scheme(web_context_, context);
  content_manager_ = webkit_user_content_manager_new();
  // Both properties can be set only at construction, hence g_object_new with the context and
  // content manager already made.
  view_ = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_, "user-content-manager",
                                       content_manager_, nullptr));
  configure_web_view(view_);
  // The container takes over the view's floating reference, so the window owns the view and the
  // destructor has no unref for it.
  gtk_container_add(GTK_CONTAINER(window_), GTK_WIDGET(view_));

  g_signal_connect(window_, "delete-event", G_CALLBACK(&MainWindow::on_delete), this);
  g_signal_connect(window_, "configure-event", G_CALLBACK(&MainWindow::on_configure), this);
  g_signal_connect(window_, "window-state-event", G_CALLBACK(&MainWindow::on_window_state), this);
  g_signal_connect(view_, "decide-policy", G_CALLBACK(&MainWindow::on_decide_policy), this);
  g_signal_connect(view_, "load-changed", G_CALLBACK(&MainWindow::on_load_changed), this);

  // Runs before the load so that whatever the installer adds is in place for the first page. It
  // receives a pointer to the context's grant, not a copy.
  if (install) install(WebViewParts{view_, content_manager_, window_, label_, &context.grant});
  webkit_web_view_load_uri(view_, app_page_uri(config.url).c_str());
  // Shows only the view inside its parent; the window itself appears with `show`.
  gtk_widget_show(GTK_WIDGET(view_));
}

MainWindow::~MainWindow() {
  if (window_ != nullptr) {
    // The handlers carry `this` as their data, so they are disconnected before the destroy, which
    // could otherwise emit signals into a half-destroyed object. Destroying the window takes the
    // view with it, and the content manager and web context are released after that.
    g_signal_handlers_disconnect_by_data(window_, this);
    g_signal_handlers_disconnect_by_data(view_, this);
    gtk_widget_destroy(GTK_WIDGET(window_));
    g_object_unref(window_);
  }
  if (content_manager_ != nullptr) g_object_unref(content_manager_);
  if (web_context_ != nullptr) g_object_unref(web_context_);
}

void MainWindow::show() {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present(window_);
}

void MainWindow::hide() {
  // Saved before hiding, because `save_state` records the visibility of the moment; the other way
  // round the file would say the window was hidden.
  save_state();
  gtk_widget_hide(GTK_WIDGET(window_));
}

bool MainWindow::shows_app_page() const {
  const char* uri = webkit_web_view_get_uri(view_);
  return uri != nullptr && is_app_page_uri(uri);
}

void MainWindow::save_state() {
  // The file is read again and only this window's entry replaced, so entries under other labels
  // survive. Visibility and decoration are asked from GTK since no event handler tracks them. A
  // failed write is logged and does not stop the hide or exit that caused it.
  WindowStates states = load_window_states(state_file_);
  WindowState current = state_;
  current.visible = gtk_widget_get_visible(GTK_WIDGET(window_));
  current.decorated = gtk_window_get_decorated(window_);
  states[label_] = current;
  if (auto saved = save_window_states(state_file_, states); !saved) {
    ZOQ_LOG(log::Level::Warn, kTarget, "failed to save the window state", {"error", saved.error().display()});
  }
}

gboolean MainWindow::on_delete(GtkWidget*, GdkEvent*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Comes before the handler, which may hide the window or end the loop.
  window->save_state();
  // The close is always prevented; the handler decides between quit and hide.
  if (window->on_close_request_) window->on_close_request_();
  // TRUE stops GTK's default handling, which would destroy the window.
  return TRUE;
}

gboolean MainWindow::on_configure(GtkWidget*, GdkEventConfigure*, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // GTK reports the maximised size while maximised: keep the last normal one.
  if (!window->state_.maximized && !window->state_.fullscreen) {
    int width = 0, height = 0, x = 0, y = 0;
    // These getters match gtk_window_set_default_size and gtk_window_move used at restore, so
    // saved values can be fed straight back. A 1200x800 window maximised to 1920x1080 still has
    // 1200x800 in `state_`.
    gtk_window_get_size(window->window_, &width, &height);
    gtk_window_get_position(window->window_, &x, &y);
    window->state_.width = width;
    window->state_.height = height;
    window->state_.x = x;
    window->state_.y = y;
  }
  // FALSE lets GTK's own handling of the event go on.
  return FALSE;
}

gboolean MainWindow::on_window_state(GtkWidget*, GdkEventWindowState* event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // `new_window_state` holds the full set of flags after the change, so both fields can be
  // assigned outright.
  window->state_.maximized = (event->new_window_state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
  window->state_.fullscreen = (event->new_window_state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
  return FALSE;
}

gboolean MainWindow::on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                      gpointer) {
  // Response decisions are left to WebKit's default. This has to precede the cast below, which is
  // valid only for the two navigation types.
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  // New windows never open, and the view leaves the application's own pages
  // for nothing: not a link, a script, a dropped file or a redirect.
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && uri != nullptr && navigation_allowed(uri)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  ZOQ_LOG(log::Level::Debug, kTarget, "navigation refused", {"uri", uri != nullptr ? uri : ""});
  webkit_policy_decision_ignore(decision);
  // TRUE tells WebKit that the decision was made here, for refusals as well as for allowed pages.
  return TRUE;
}

void MainWindow::on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer self) {
  auto* window = static_cast<MainWindow*>(self);
  // Only the first finished load is logged; for a later reload the time since process start would
  // say nothing about start-up.
  if (event != WEBKIT_LOAD_FINISHED || window->first_load_logged_) return;
  window->first_load_logged_ = true;
  const char* uri = webkit_web_view_get_uri(view);
  ZOQ_LOG(log::Level::Debug, kTarget, "main window page loaded", {"uri", uri != nullptr ? uri : ""},
          {"elapsed_us", elapsed_us(process_start())});
}

}  // namespace zoq::desktop::shell
