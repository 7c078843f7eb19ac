// Native notifications for the ends of long operations.
//
// `Notifier` is the desktop's notification facility: abstract so tests can
// record or refuse; the real one is libnotify, whose calls are serialised
// because libnotify is not thread-safe.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <string_view>

#include "lifecycle/lifecycle.hpp"

namespace zoq::desktop {

class Notifier {
 public:
  virtual ~Notifier() = default;
  // Shows one notification; an error carries the platform's description.
  virtual std::expected<void, std::string> show(std::string_view title, std::string_view body) = 0;
};

// The libnotify notifier (initialised on first use).
std::shared_ptr<Notifier> make_libnotify_notifier();

// Shows the notification when the user switched notifications on; never
// fails to the caller. A refusal by the platform logs the warning
// "native notification unavailable" with its description.
void notify_native(Notifier& notifier, const Lifecycle& lifecycle, std::string_view title, std::string_view body);

}  // namespace zoq::desktop
