#include "shell/main_window.hpp"
#include "startup.hpp"
#include "zoq/base/exit_signals.hpp"

int main(int argc, char** argv) {
  // First, so that a SIGINT or SIGTERM during start-up waits until the shell
  // listens. Without a pipe both keep their default action.
  [[maybe_unused]] const auto caught = zoq::take_over_exit_signals();
  zoq::desktop::shell::mark_process_start();
  return zoq::desktop::launcher_main(argc, argv);
}
