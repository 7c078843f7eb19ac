/*
 * Looks up variables in the process environment or in the map held by a MapEnvironment. Both
 * return nullopt for a name that is not set.
 */
#include "zoq/base/environment.hpp"

#include <cstdlib>

namespace zoq {

namespace {
class ProcessEnvironment final : public Environment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    // Copied at once, since a later change to the environment can invalidate getenv's pointer.
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
};
}  // namespace

const Environment& Environment::process() {
  static const ProcessEnvironment environment;
  return environment;
}

std::optional<std::string> MapEnvironment::get(const std::string& name) const {
  auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace zoq
