/*
 * Passes window and exit calls on to the attached shell application and exposes the icon bytes
 * linked into the program.
 */
#include "shell/gtk_app_handle.hpp"

#include "shell/main_window.hpp"

namespace zoq::desktop {
extern const unsigned char kApplicationIconPng[];
extern const std::size_t kApplicationIconPngSize;
}  // namespace zoq::desktop

namespace zoq::desktop::shell {

std::expected<void, std::string> GtkAppHandle::hide_main_window() {
  // A missing window is an error here, whereas show and exit do nothing without an application.
  if (!has_main_window()) return std::unexpected(std::string("Launcher window unavailable"));
  application_->main_window()->hide();
  return {};
}

void GtkAppHandle::show_main_window() {
  if (application_ != nullptr) application_->show_main_window();
}

void GtkAppHandle::request_exit(int code) {
  // The code is always present on this route, unlike a signal's request.
  if (application_ != nullptr) application_->request_exit(code);
}

std::string_view application_icon_png() {
  return {reinterpret_cast<const char*>(kApplicationIconPng), kApplicationIconPngSize};
}

}  // namespace zoq::desktop::shell
