// Window "main": a GtkApplicationWindow holding the WebKitWebView that shows
// the embedded page, its saved geometry and the navigation refusal.
//
// Hook for the command bridge: before the page is loaded the shell calls the
// installer with the view and its WebKitUserContentManager, so the bridge can
// add its top-frame user script and its script message handler. The bridge
// accepts a request only while `shows_app_page()` holds.
//
// Everything here runs on the GTK main thread. The window is never destroyed
// by a close request: the close handler decides (quit or hide).
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string_view>

#include "app_config.hpp"
#include "shell/window_state.hpp"

namespace zoq::desktop::shell {

struct WebViewParts {
  WebKitWebView* view;
  WebKitUserContentManager* content_manager;
  GtkWindow* window;
  std::string_view label;      // the window's label, for the capability check
  const ResolvedGrant* grant;  // the application's resolved capability
};
using WebViewInstaller = std::function<void(const WebViewParts&)>;

class MainWindow {
 public:
  // Creates the window from the configuration, restores the state saved in
  // `state_file`, installs the bridge hook and loads the page. Not shown yet.
  MainWindow(GtkApplication* application, const ApplicationContext& context, std::filesystem::path state_file,
             const WebViewInstaller& install, std::function<void()> on_close_request);
  ~MainWindow();
  MainWindow(const MainWindow&) = delete;
  MainWindow& operator=(const MainWindow&) = delete;

  GtkWindow* window() const { return window_; }
  WebKitWebView* web_view() const { return view_; }
  WebKitUserContentManager* content_manager() const { return content_manager_; }
  const std::string& label() const { return label_; }

  // Un-minimise, show and focus (each step's outcome ignored).
  void show();
  void hide();
  // True while the view shows a page of the application's own scheme.
  bool shows_app_page() const;
  // Writes the current state of this window into the state file.
  void save_state();

 private:
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer self);
  static gboolean on_configure(GtkWidget*, GdkEventConfigure*, gpointer self);
  static gboolean on_window_state(GtkWidget*, GdkEventWindowState*, gpointer self);
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision*, WebKitPolicyDecisionType, gpointer self);
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent, gpointer self);

  std::string label_;
  std::filesystem::path state_file_;
  std::function<void()> on_close_request_;
  GtkWindow* window_ = nullptr;
  WebKitWebContext* web_context_ = nullptr;
  WebKitUserContentManager* content_manager_ = nullptr;
  WebKitWebView* view_ = nullptr;
  WindowState state_;  // last un-maximised size and position, current flags
  bool first_load_logged_ = false;
};

// The instant main() began; the base of the first-page-load measurement.
void mark_process_start();
std::chrono::steady_clock::time_point process_start();

}  // namespace zoq::desktop::shell
