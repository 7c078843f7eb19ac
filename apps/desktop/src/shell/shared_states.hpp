// SharedStates: the shell's registry of shared states, keyed by type. The
// start-up registers UpdateState, Lifecycle and ActivationInbox; the setup
// step ApplicationState and DistributionCancelState; the dispatcher looks
// them up by type for the commands that inject them.
//
// Registration happens on the main thread before commands are served; a
// second registration of one type is refused (returns false). Lookups after
// that are read-only and safe from any thread.
#pragma once

#include <memory>
#include <string>
#include <typeindex>
#include <utility>
#include <vector>

namespace zoq::desktop::shell {

class SharedStates {
 public:
  template <class T>
  bool add(std::shared_ptr<T> state, std::string type_name) {
    if (find<T>()) return false;
    entries_.push_back(Entry{std::type_index(typeid(T)), std::move(type_name), std::move(state)});
    return true;
  }

  template <class T>
  std::shared_ptr<T> find() const {
    for (const auto& entry : entries_) {
      if (entry.type == std::type_index(typeid(T))) return std::static_pointer_cast<T>(entry.state);
    }
    return nullptr;
  }

  // The registered type names, in registration order.
  std::vector<std::string> names() const {
    std::vector<std::string> out;
    for (const auto& entry : entries_) out.push_back(entry.name);
    return out;
  }

 private:
  struct Entry {
    std::type_index type;
    std::string name;
    std::shared_ptr<void> state;
  };
  std::vector<Entry> entries_;
};

}  // namespace zoq::desktop::shell
