// What closing window "main" and the shell's exit requests do.
#pragma once

#include "lifecycle/app_handle.hpp"
#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop {

// After a prevented close of window "main": hide to the tray when the tray is
// ready and close-to-tray is on, else ask to quit (exit 0, or show the window
// again with the refusal notice left in the status).
void handle_main_close_request(AppHandle& app, const Lifecycle& lifecycle);

// The run loop's exit request, whatever its code: true when it must be
// prevented (the window is shown again).
bool prevent_exit_request(AppHandle& app, const Lifecycle& lifecycle);

}  // namespace zoq::desktop
