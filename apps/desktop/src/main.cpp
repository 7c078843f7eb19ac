#include "shell/main_window.hpp"
#include "startup.hpp"

int main(int argc, char** argv) {
  zoq::desktop::shell::mark_process_start();
  return zoq::desktop::launcher_main(argc, argv);
}
