/*
 * Lets tests install process-wide hooks at named points; with none installed, reaching a point
 * does nothing and a choice is false. Each hook is loaded once per call, so a concurrent reset
 * cannot null it between test and call.
 */
#include "zoq/base/test_point.hpp"

#include <atomic>

namespace zoq {

namespace {
std::atomic<TestPointHook> g_hook{nullptr};
std::atomic<TestChoiceHook> g_choice_hook{nullptr};
}

void set_test_point_hook(TestPointHook hook) { g_hook.store(hook, std::memory_order_release); }

void reach_test_point(std::string_view point, std::string_view subject) {
  if (const TestPointHook hook = g_hook.load(std::memory_order_acquire)) hook(point, subject);
}

void set_test_choice_hook(TestChoiceHook hook) { g_choice_hook.store(hook, std::memory_order_release); }

bool test_point_chooses(std::string_view point, std::string_view subject) {
  const TestChoiceHook hook = g_choice_hook.load(std::memory_order_acquire);
  return hook != nullptr && hook(point, subject);
}

}  // namespace zoq
