// Environment: the injectable lookup of environment variables.
//
// Abstract so tests can hand in a fixed environment; the real implementation
// reads the process environment. Values are bytes (not necessarily UTF-8).
#pragma once

#include <map>
#include <optional>
#include <string>

namespace zoq {

class Environment {
 public:
  virtual ~Environment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;

  // The process environment.
  static const Environment& process();
};

// A fixed environment for tests.
class MapEnvironment final : public Environment {
 public:
  MapEnvironment() = default;
  MapEnvironment(std::initializer_list<std::pair<const std::string, std::string>> values) : values_(values) {}
  void set(std::string name, std::string value) { values_[std::move(name)] = std::move(value); }
  std::optional<std::string> get(const std::string& name) const override;

 private:
  std::map<std::string, std::string> values_;
};

}  // namespace zoq
