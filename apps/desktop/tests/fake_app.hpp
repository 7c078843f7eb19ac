// FakeApp: an AppHandle that records window and exit requests.
#pragma once

#include <cstdlib>
#include <string>
#include <vector>

#include "activation/activation_inbox.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "updater/update_state.hpp"

namespace zoq::desktop::testing {

// One object plays both roles, so notifier() can return the object itself. Tests set `window` and
// `hide_fails` to steer the answers.
class FakeApp final : public AppHandle, public Notifier {
 public:
  bool window = true;
  bool hide_fails = false;
  int shown = 0;
  int hidden = 0;
  std::vector<int> exits;
  std::vector<std::string> notes;

  bool has_main_window() override { return window; }
  std::expected<void, std::string> hide_main_window() override {
    // A failing hide returns before the counter moves, so `hidden` counts successful hides only.
    if (hide_fails) return std::unexpected(std::string("the window manager refused"));
    ++hidden;
    return {};
  }
  void show_main_window() override { ++shown; }
  // Only records the code, so the test goes on running and can see several requests in order.
  void request_exit(int code) override { exits.push_back(code); }
  Notifier& notifier() override { return *this; }
  std::expected<void, std::string> show(std::string_view title, std::string_view body) override {
    notes.push_back(std::string(title) + "|" + std::string(body));
    return {};
  }
};

}  // namespace zoq::desktop::testing
