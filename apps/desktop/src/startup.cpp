#include "startup.hpp"

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app_config.hpp"
#include "activation/activation_inbox.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "lifecycle/quit_rules.hpp"
#include "shell/gtk_app_handle.hpp"
#include "updater/update_state.hpp"
#include "commands/command_boundary.hpp"
#include "setup.hpp"
#include "shell/application.hpp"
#include "webview2_recovery.hpp"
#include "zoq/base/console_interrupt.hpp"
#include "zoq/base/current_directory.hpp"
#include "zoq/base/log.hpp"
#include "zoq/base/performance.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/logging.hpp"

namespace zoq::desktop {

namespace {

constexpr std::string_view kTarget = "zoq_launcher";

int fail(const std::string& diagnostic) {
  std::fprintf(stderr, "Error: %s\n", diagnostic.c_str());
  return 1;
}

// The diagnostic form: the message, then the structured debug representation.
std::string diagnostic(const ErrorSource& error) { return error.display() + " (" + error.debug() + ")"; }

void on_second_instance(ActivationInbox& inbox, shell::Application& application, std::vector<std::string> arguments,
                        std::optional<std::string> cwd) {
  enqueue_second_launch(inbox, std::move(arguments), std::move(cwd));
  application.show_main_window();
}

// Steps 6 to 13, with logging running. A shell error comes back as its
// diagnostic form, to be printed once the logging guard is released. Once
// the loop has ended, the calls still open may settle until `ending`; when
// some are still open then, the process ends here, with its log written out
// (`release_logging`) but nothing those calls use destroyed.
std::expected<int, std::string> serve(int argc, char** argv, const core::ApplicationPaths& paths,
                                      std::chrono::steady_clock::time_point& ending,
                                      const std::function<void()>& release_logging) {
  auto inbox = std::make_shared<ActivationInbox>();
  {
    const std::vector<std::string> arguments(argv + (argc > 0 ? 1 : 0), argv + argc);
    inbox->enqueue_startup_arguments(arguments, current_directory());
  }

  // Outlives the application (declared first): tasks may still answer while
  // the window goes away.
  auto commands = std::make_shared<CommandBoundary>();
  auto app_handle = std::make_shared<shell::GtkAppHandle>(make_libnotify_notifier());
  auto update_state = std::make_shared<UpdateState>(
      provisioned_publisher(), std::make_shared<StagedPackageInstaller>(paths.cache / "launcher-updates"));
  auto lifecycle = std::make_shared<Lifecycle>();

  // Facilities: single instance (the application id on the session bus),
  // window state (the window's own file), dialogs and deep links (the desktop
  // file routes links as arguments), notifications (libnotify) and the
  // disabled self-update; then the shared states in their order.
  shell::SharedStates states;
  states.add(update_state, "zoq_launcher::updater::UpdateState");
  states.add(lifecycle, "zoq_launcher::lifecycle::Lifecycle");
  states.add(inbox, "zoq_launcher::platform::ActivationInbox");
  commands->states().set_update_state(update_state);
  commands->states().set_lifecycle(lifecycle);
  commands->states().set_inbox(inbox);
  commands->states().set_app(app_handle);

  shell::ShellHandlers handlers;
  handlers.install_web_view = [commands](const shell::WebViewParts& parts) {
    commands->install(parts);
  };
  handlers.setup = [setup_paths = paths, commands, app_handle](shell::Application& application) mutable {
    app_handle->attach(&application);
    return desktop_setup(std::move(setup_paths), application, commands->states(), *app_handle);
  };
  handlers.on_main_close_request = [app_handle, lifecycle](shell::Application&) {
    handle_main_close_request(*app_handle, *lifecycle);
  };
  handlers.on_exit_requested = [app_handle, lifecycle](shell::Application&, std::optional<int>) {
    return prevent_exit_request(*app_handle, *lifecycle);
  };
  handlers.on_second_instance = [inbox](shell::Application& application, std::vector<std::string> arguments,
                                        std::optional<std::string> cwd) {
    on_second_instance(*inbox, application, std::move(arguments), std::move(cwd));
  };

  auto context = build_context_on_thread(shell::embedded_asset_table());
  if (!context) {
    std::fprintf(stderr, "%s\n", context.error().text.c_str());
    return exit_status_of(context.error());
  }

  auto application =
      shell::Application::build(std::move(*context), std::move(states), std::move(handlers), paths.config);
  if (!application) return std::unexpected(diagnostic(application.error()));
  const bool forwarded = (*application)->is_remote();
  const int status = (*application)->run(argc, argv);
  // The loop has ended and no operation is open: a download job whose call
  // came just before the end would only start now and be cut off when the
  // grace ends. It ends as Ctrl+C ends it instead.
  publish_final_console_interrupt();
  ending = std::chrono::steady_clock::now() + kExitGrace;
  if (!commands->wait_for_commands(ending)) {
    release_logging();
    end_process_at_once(forwarded ? 0 : status);
  }
  return forwarded ? 0 : status;
}

}  // namespace

int launcher_main(int argc, char** argv) {
  const auto recovered = recover_webview2_runtime(RuntimeEnvironment::process(), webkit_runtime_probe);
  const auto start = std::chrono::steady_clock::now();
  auto paths = core::resolve_application_paths();
  if (!paths) return fail(diagnostic(paths.error()));
  if (auto created = core::create_application_directories(*paths); !created) return fail(diagnostic(created.error()));
  std::expected<int, std::string> result;
  auto ending = std::chrono::steady_clock::now();
  {
    // Optional, so that serve can release it where it ends the process at
    // once.
    std::optional<std::expected<core::LoggingGuard, core::LogInitError>> logging(core::init_logging(*paths));
    if (!*logging) return fail(logging->error().text);
    if (recovered) ZOQ_LOG(log::Level::Info, kTarget, kRecoveredRuntimeMessage);
    performance_event("native startup phase completed", {{"phase", "native_bootstrap"}}, start);
    result = serve(argc, argv, *paths, ending, [&logging] { logging.reset(); });
  }  // the logging guard is released here: pending lines reach the file
  const int status = result ? *result : fail(result.error());
  // Work still running after a granted quit is waited for only until the
  // end of the grace; beyond it the process ends without the static
  // destructors that work may still be using.
  return end_process(status, ending);
}

}  // namespace zoq::desktop
