// GtkAppHandle: the AppHandle of the running GTK shell, over window "main".
//
// Main thread only, apart from `notifier`.
#pragma once

#include <memory>

#include "lifecycle/app_handle.hpp"
#include "shell/application.hpp"

namespace zoq::desktop::shell {

class GtkAppHandle final : public AppHandle {
 public:
  explicit GtkAppHandle(std::shared_ptr<Notifier> notifier) : notifier_(std::move(notifier)) {}
  // Set once the application is built; until then window calls do nothing.
  void attach(Application* application) { application_ = application; }

  bool has_main_window() override { return application_ != nullptr && application_->main_window() != nullptr; }
  std::expected<void, std::string> hide_main_window() override;
  void show_main_window() override;
  void request_exit(int code) override;
  Notifier& notifier() override { return *notifier_; }

 private:
  Application* application_ = nullptr;
  std::shared_ptr<Notifier> notifier_;
};

// The PNG of the application icon (for the tray).
std::string_view application_icon_png();

}  // namespace zoq::desktop::shell
