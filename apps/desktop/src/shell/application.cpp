#include "shell/application.hpp"

#include <glib-unix.h>

#include <cstdio>

#include "zoq/base/console_interrupt.hpp"
#include "zoq/base/exit_signals.hpp"
#include "zoq/base/log.hpp"

// A GtkApplication whose local command line does nothing: GLib's default
// parser would consume "--gapplication-service" and friends, and the program
// reads its own arguments itself.
struct ZoqGtkApplication {
  GtkApplication parent;
};
struct ZoqGtkApplicationClass {
  GtkApplicationClass parent_class;
};
G_DEFINE_TYPE(ZoqGtkApplication, zoq_gtk_application, GTK_TYPE_APPLICATION)

static gboolean zoq_gtk_application_local_command_line(GApplication*, gchar***, int*) { return FALSE; }
static void zoq_gtk_application_init(ZoqGtkApplication*) {}
static void zoq_gtk_application_class_init(ZoqGtkApplicationClass* klass) {
  G_APPLICATION_CLASS(klass)->local_command_line = zoq_gtk_application_local_command_line;
}

namespace zoq::desktop::shell {

namespace {
constexpr std::string_view kTarget = "zoq_launcher";
}

Application::Application(ApplicationContext context, SharedStates states, ShellHandlers handlers,
                         std::filesystem::path config_directory)
    : context_(std::move(context)), states_(std::move(states)), handlers_(std::move(handlers)),
      config_directory_(std::move(config_directory)) {}

Application::~Application() {
  if (exit_signal_source_ != 0) g_source_remove(exit_signal_source_);
  main_window_.reset();
  if (application_ != nullptr) g_object_unref(application_);
}

std::expected<std::unique_ptr<Application>, ShellError> Application::build(ApplicationContext context,
                                                                             SharedStates states,
                                                                             ShellHandlers handlers,
                                                                             std::filesystem::path config_directory) {
  std::unique_ptr<Application> app(
      new Application(std::move(context), std::move(states), std::move(handlers), std::move(config_directory)));
  const std::string id(app->context_.config.identifier);
  app->application_ = GTK_APPLICATION(g_object_new(zoq_gtk_application_get_type(), "application-id", id.c_str(),
                                                   "flags", G_APPLICATION_HANDLES_COMMAND_LINE, nullptr));
  g_signal_connect(app->application_, "command-line", G_CALLBACK(&Application::on_command_line), app.get());
  // Registered here rather than inside g_application_run, so a failure takes
  // the start-up's own error path instead of GLib's message.
  GError* error = nullptr;
  if (!g_application_register(G_APPLICATION(app->application_), nullptr, &error)) {
    ShellError failure(error != nullptr ? error->message : "registration failed");
    g_clear_error(&error);
    return std::unexpected(std::move(failure));
  }
  return app;
}

bool Application::is_remote() const { return g_application_get_is_remote(G_APPLICATION(application_)); }

int Application::run(int argc, char** argv) {
  const bool remote = is_remote();  // the application is unregistered once run returns
  if (remote) {
    // Forwarding has nothing to end in order, and no loop of ours to listen.
    restore_exit_signal_defaults();
  } else {
    watch_exit_signals();
  }
  const int status = g_application_run(G_APPLICATION(application_), argc, argv);
  return remote ? status : exit_code_;
}

void Application::watch_exit_signals() {
  const int descriptor = exit_signal_descriptor();
  if (descriptor < 0) return;  // not caught: they keep their default action
  // One request a dispatch: a refused one leaves the next to a later turn.
  const auto on_signal = [](gint, GIOCondition, gpointer self) -> gboolean {
    auto* app = static_cast<Application*>(self);
    const auto signal = take_exit_signal();
    if (!signal) return G_SOURCE_CONTINUE;
    // Ctrl+C also reaches a running download job (which then ends
    // cancelled); the exit request itself stays refused while that job's
    // operation runs.
    if (*signal == ExitSignal::interrupt) publish_console_interrupt();
    app->request_exit(std::nullopt);
    return G_SOURCE_CONTINUE;
  };
  exit_signal_source_ = g_unix_fd_add(descriptor, G_IO_IN, on_signal, this);
}

int Application::on_command_line(GApplication*, GApplicationCommandLine* command_line, gpointer self) {
  auto* app = static_cast<Application*>(self);
  if (!g_application_command_line_get_is_remote(command_line)) {
    // The primary's own launch: its arguments were queued by start-up.
    if (!app->started_) app->start_primary();
    return 0;
  }
  int argc = 0;
  gchar** argv = g_application_command_line_get_arguments(command_line, &argc);
  std::vector<std::string> arguments(argv, argv + argc);
  g_strfreev(argv);
  std::optional<std::string> cwd;
  if (const gchar* directory = g_application_command_line_get_cwd(command_line)) cwd = directory;
  if (app->handlers_.on_second_instance) {
    app->handlers_.on_second_instance(*app, std::move(arguments), std::move(cwd));
  } else {
    app->show_main_window();
  }
  // The second process gets its status only once the command line object is
  // finalised: GLib drops its reference when this handler returns.
  return 0;
}

void Application::start_primary() {
  started_ = true;
  main_window_ = std::make_unique<MainWindow>(application_, context_, config_directory_ / kWindowStateFile,
                                              handlers_.install_web_view, [this] {
                                                if (handlers_.on_main_close_request) {
                                                  handlers_.on_main_close_request(*this);
                                                } else {
                                                  request_exit(0);
                                                }
                                              });
  main_window_->show();
  if (!handlers_.setup) return;
  if (auto ready = handlers_.setup(*this); !ready) {
    std::fprintf(stderr, "Failed to setup app: error encountered during setup hook: %s\n", ready.error().c_str());
    ZOQ_LOG(log::Level::Error, kTarget, "desktop setup failed", {"error", ready.error()});
    exit_code_ = 1;
    main_window_.reset();
    g_application_quit(G_APPLICATION(application_));
  }
}

void Application::show_main_window() {
  if (main_window_) main_window_->show();
}

void Application::request_exit(std::optional<int> code) {
  if (exit_granted_) return;  // the end is under way
  if (handlers_.on_exit_requested && handlers_.on_exit_requested(*this, code)) {
    show_main_window();
    return;
  }
  exit_granted_ = true;
  exit_code_ = code.value_or(0);
  if (main_window_) main_window_->save_state();
  g_application_quit(G_APPLICATION(application_));
}

}  // namespace zoq::desktop::shell
