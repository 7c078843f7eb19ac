/*
 * Turns window closes and exit requests into hiding, exiting or showing the window again,
 * depending on the lifecycle's answer.
 */
#include "lifecycle/quit_rules.hpp"

namespace zoq::desktop {

void handle_main_close_request(AppHandle& app, const Lifecycle& lifecycle) {
  // A broken lock skips hiding; request_quit then refuses.
  if (lifecycle.hide_wanted().value_or(false) && app.has_main_window()) {
    // A failed hide falls through to the quit request.
    if (app.hide_main_window()) return;
  }
  if (lifecycle.request_quit()) {
    app.request_exit(0);
  } else {
    app.show_main_window();
  }
}

bool prevent_exit_request(AppHandle& app, const Lifecycle& lifecycle) {
  if (lifecycle.request_quit()) return false;
  app.show_main_window();
  return true;
}

}  // namespace zoq::desktop
