#include "startup.hpp"

#include <chrono>
#include <cstdio>

#include "zoq/base/performance.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/logging.hpp"

namespace zoq::desktop {

namespace {
int fail(const std::string& diagnostic) {
  std::fprintf(stderr, "Error: %s\n", diagnostic.c_str());
  return 1;
}
// The diagnostic form: the message, then the structured debug representation.
std::string diagnostic(const ErrorSource& error) { return error.display() + " (" + error.debug() + ")"; }
}  // namespace

int run_launcher(int /*argc*/, char** /*argv*/) {
  const auto start = std::chrono::steady_clock::now();
  auto paths = core::resolve_application_paths();
  if (!paths) return fail(diagnostic(paths.error()));
  if (auto created = core::create_application_directories(*paths); !created) {
    return fail(diagnostic(created.error()));
  }
  auto logging = core::init_logging(*paths);
  if (!logging) return fail(logging.error().text);
  performance_event("native startup phase completed", {{"phase", "native_bootstrap"}}, start);
  return 0;
}

}  // namespace zoq::desktop
