// The desktop application: one GtkApplication per user session on the D-Bus
// session bus ("com.zoqtechnologies.launcher", HANDLES_COMMAND_LINE).
//
// A second launch registers, finds the primary, forwards its argument vector
// and working directory through the bus and ends with the primary's status 0.
// The primary receives its own launch as a local command line: it creates
// window "main", shows it and runs the setup step; its arguments were already
// queued by start-up. A remote command line goes to `on_second_instance`.
// GLib's option parsing is bypassed so no program flag is eaten.
//
// The primary takes SIGINT and SIGTERM, caught since `main` began, on the
// loop (exit_signals.hpp); a second launch gives them their default action
// back. SIGINT is first published on the console interrupt notifier (a
// running download job listens there). Exit requests (a granted quit,
// SIGINT, SIGTERM) go through `on_exit_requested`, which may prevent them;
// an allowed one records the code, saves the window state and quits the
// loop, and those that follow it are ignored. Main thread only.
#pragma once

#include <gtk/gtk.h>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "shell/main_window.hpp"
#include "shell/shared_states.hpp"
#include "zoq/base/error_source.hpp"

namespace zoq::desktop::shell {

// A failure of the shell itself (registration on the bus).
class ShellError final : public ErrorSource {
 public:
  explicit ShellError(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  std::string debug() const override { return "Shell(" + debug_quote(text_) + ")"; }

 private:
  std::string text_;
};

class Application;

struct ShellHandlers {
  // Runs once, after window "main" was created and shown. An error abandons
  // the start with "Failed to setup app: error encountered during setup hook: ".
  std::function<std::expected<void, std::string>(Application&)> setup;
  // A close request of window "main" (the close itself is always prevented).
  // Unset: an exit request with code 0.
  std::function<void(Application&)> on_main_close_request;
  // Asked for every exit request; true prevents it. Unset: never prevented.
  std::function<bool(Application&, std::optional<int> code)> on_exit_requested;
  // A second launch: its arguments (argv[0] first, bytes) and working
  // directory (absent when it could not be read).
  std::function<void(Application&, std::vector<std::string> arguments, std::optional<std::string> cwd)>
      on_second_instance;
  WebViewInstaller install_web_view;
};

class Application {
 public:
  // Builds the application and registers it on the session bus; after this
  // `is_remote()` tells whether another instance is primary.
  static std::expected<std::unique_ptr<Application>, ShellError> build(ApplicationContext context,
                                                                         SharedStates states, ShellHandlers handlers,
                                                                         std::filesystem::path config_directory);
  ~Application();

  bool is_remote() const;
  // Runs the loop (primary) or forwards the command line (second launch).
  // Returns the process exit status.
  int run(int argc, char** argv);

  MainWindow* main_window() { return main_window_.get(); }
  SharedStates& states() { return states_; }
  const ApplicationContext& context() const { return context_; }
  // Un-minimise, show and focus window "main" when it exists.
  void show_main_window();
  // An exit request with a code or none (a signal).
  void request_exit(std::optional<int> code);

 private:
  Application(ApplicationContext context, SharedStates states, ShellHandlers handlers,
              std::filesystem::path config_directory);
  static int on_command_line(GApplication*, GApplicationCommandLine*, gpointer self);
  void start_primary();
  void watch_exit_signals();

  ApplicationContext context_;
  SharedStates states_;
  ShellHandlers handlers_;
  std::filesystem::path config_directory_;
  GtkApplication* application_ = nullptr;
  std::unique_ptr<MainWindow> main_window_;
  guint exit_signal_source_ = 0;
  bool started_ = false;
  bool exit_granted_ = false;
  int exit_code_ = 0;
};

}  // namespace zoq::desktop::shell
