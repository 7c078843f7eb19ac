/*
 * Shows desktop notifications through libnotify and keeps their failures away from the operations
 * that send them. notify_native reads the preference from the lifecycle, then calls the notifier
 * and turns an error into a log line. libnotify is initialised by the first notification; if that
 * fails, the next one tries again.
 */
#include "lifecycle/notifications.hpp"

#include <libnotify/notify.h>

#include <mutex>

#include "zoq/base/log.hpp"

namespace zoq::desktop {

namespace {

class LibnotifyNotifier final : public Notifier {
 public:
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    std::lock_guard lock(mutex_);
    if (!notify_is_initted() && !notify_init("ZOQ Launcher")) {
      return std::unexpected(std::string("the notification service could not be initialised"));
    }
    // A string_view need not end in a null character, which the C calls rely on.
    const std::string t(title), b(body);
    NotifyNotification* notification = notify_notification_new(t.c_str(), b.c_str(), nullptr);
    GError* error = nullptr;
    const gboolean shown = notify_notification_show(notification, &error);
    g_object_unref(notification);
    if (!shown) {
      // The error may be unset even on failure; its text is copied before the error is freed.
      std::string text = error != nullptr ? error->message : "the notification was not shown";
      if (error != nullptr) g_error_free(error);
      return std::unexpected(std::move(text));
    }
    return {};
  }

 private:
  std::mutex mutex_;
};

}  // namespace

std::shared_ptr<Notifier> make_libnotify_notifier() { return std::make_shared<LibnotifyNotifier>(); }

void notify_native(Notifier& notifier, const Lifecycle& lifecycle, std::string_view title, std::string_view body) {
  if (!lifecycle.notifications_enabled()) return;
  if (auto shown = notifier.show(title, body); !shown) {
    ZOQ_LOG(log::Level::Warn, "zoq_launcher::lifecycle", "native notification unavailable", {"error", shown.error()});
  }
}

}  // namespace zoq::desktop
