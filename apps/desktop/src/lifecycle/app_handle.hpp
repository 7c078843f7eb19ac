// AppHandle: what the lifecycle, tray and commands need of the desktop shell.
//
// Abstract so the quit, hide and tray rules are tested without a display; the
// GTK shell implements it over window "main". Every call is made on the GTK
// main thread except `notifier`, which any thread may use.
#pragma once

#include <expected>
#include <string>

#include "lifecycle/notifications.hpp"

namespace zoq::desktop {

class AppHandle {
 public:
  virtual ~AppHandle() = default;
  virtual bool has_main_window() = 0;
  // Hides window "main"; an error carries the shell's description.
  virtual std::expected<void, std::string> hide_main_window() = 0;
  // Unminimise, show, focus: each step's failure is dropped.
  virtual void show_main_window() = 0;
  // Ends the application with `code` (through the run loop's exit check).
  virtual void request_exit(int code) = 0;
  virtual Notifier& notifier() = 0;
};

}  // namespace zoq::desktop
