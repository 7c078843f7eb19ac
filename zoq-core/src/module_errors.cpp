/*
 * Gives each module error its display text, debug form and cause by handing its variant to the
 * shared visitors in module_error_format.hpp. The visitors deal with wrapped errors and plain text
 * payloads, while the methods here add the wording for the remaining alternatives, mainly failed
 * background tasks. Where a payload does not fit the shared debug or cause rules, the method
 * handles it first and passes the rest on.
 */
#include "zoq/core/module_errors.hpp"

#include <fmt/format.h>

#include "module_error_format.hpp"
#include "zoq/base/path_text.hpp"

namespace zoq::core {

using detail::cause_variant;
using detail::debug_variant;
using detail::display_variant;

namespace {
// Each table is indexed by the variant's index(), so its entries must follow the order in which
// the alternatives are declared. debug_variant checks the number of entries at compile time but
// not their order. An EngineError holding the alternative at index 1 prints as "Storage(...)".
constexpr const char* kEngineNames[] = {"Io", "Storage", "PluginEnvironment", "Invalid", "Task"};
constexpr const char* kProjectNames[] = {"Io", "Storage", "Engine", "PluginEnvironment", "Task", "Invalid"};
constexpr const char* kInstallNames[] = {"Distribution", "Storage", "Io", "Json", "Task", "Registration", "Path"};
constexpr const char* kMaintenanceNames[] = {"NoJournal", "Identity", "Storage", "Json",
                                             "Install",   "Distribution", "Project", "Worker"};
constexpr const char* kDownloadJobNames[] = {"Io", "Storage", "Json", "Distribution", "Invalid"};
constexpr const char* kSupportNames[] = {"Io", "Json", "Worker"};
}  // namespace

std::string EngineError::display() const {
  // The handler takes a Task and nothing else, so adding an alternative that is neither a wrapped
  // error nor InvalidText breaks the build until it gets its own wording.
  return display_variant(value_, [](const Task& t) { return "background task failed: " + t.failure.display(); });
}
std::string EngineError::debug() const { return debug_variant(value_, kEngineNames); }
const ErrorSource* EngineError::cause() const { return cause_variant(value_); }

std::string ProjectError::display() const {
  // Task is transparent here: the runtime's text alone.
  return display_variant(value_, [](const Task& t) { return t.failure.display(); });
}
std::string ProjectError::debug() const { return debug_variant(value_, kProjectNames); }
const ErrorSource* ProjectError::cause() const {
  // The display text is already the failure's own, so naming the failure as the cause as well
  // would repeat it in a printed error chain.
  if (std::holds_alternative<Task>(value_)) return nullptr;
  return cause_variant(value_);
}

std::string InstallError::display() const {
  return display_variant(value_, [](const auto& alt) -> std::string {
    using T = std::decay_t<decltype(alt)>;
    // These branches are resolved at compile time for each alternative the shared visitor passes
    // on. The last one reads `alt.path`, so a new alternative needs its own branch before it.
    if constexpr (std::is_same_v<T, Task>) {
      return "installation worker failed: " + alt.failure.display();
    } else if constexpr (std::is_same_v<T, Registration>) {
      return fmt::format("verified installation published at {}, but registration failed: {}", alt.path,
                         alt.source.display());
    } else {
      return "published installation path is not valid Unicode: " + quoted_debug(alt.path);
    }
  });
}
std::string InstallError::debug() const {
  // The shared debug form looks only for wrapped errors and for `failure` or `text` payloads.
  // These two alternatives carry other fields and are written out here.
  if (auto* r = std::get_if<Registration>(&value_)) {
    return fmt::format("Registration {{ path: {}, source: {} }}", debug_quote(r->path), r->source.debug());
  }
  if (auto* p = std::get_if<Path>(&value_)) return "Path(" + quoted_debug(p->path) + ")";
  return debug_variant(value_, kInstallNames);
}
const ErrorSource* InstallError::cause() const {
  // The nested error sits in `source`, a field cause_variant does not look at.
  if (auto* r = std::get_if<Registration>(&value_)) return &r->source;
  return cause_variant(value_);
}

std::string MaintenanceError::display() const {
  return display_variant(value_, [](const auto& alt) -> std::string {
    using T = std::decay_t<decltype(alt)>;
    if constexpr (std::is_same_v<T, NoJournal>) {
      return fmt::format("managed installation has no completed authenticated journal: {}", alt.registry_id);
    } else if constexpr (std::is_same_v<T, Identity>) {
      return "maintenance identity mismatch: " + alt.text;
    } else {
      // Reached by whatever alternative is left, which must have a `failure` member.
      return "verification worker failed: " + alt.failure.display();
    }
  });
}
std::string MaintenanceError::debug() const {
  // The payload is a registry id rather than text, so the shared form would not show it.
  if (auto* n = std::get_if<NoJournal>(&value_)) return fmt::format("NoJournal({})", n->registry_id);
  return debug_variant(value_, kMaintenanceNames);
}
const ErrorSource* MaintenanceError::cause() const { return cause_variant(value_); }

std::string DownloadJobError::display() const {
  // The generic handler gives an empty string for any alternative that is neither a wrapped error
  // nor InvalidText.
  return display_variant(value_, [](const auto&) { return std::string(); });
}
std::string DownloadJobError::debug() const { return debug_variant(value_, kDownloadJobNames); }
const ErrorSource* DownloadJobError::cause() const { return cause_variant(value_); }

std::string SupportError::display() const {
  return display_variant(value_, [](const Worker& w) { return "support worker failed: " + w.failure.display(); });
}
std::string SupportError::debug() const { return debug_variant(value_, kSupportNames); }
const ErrorSource* SupportError::cause() const { return cause_variant(value_); }

}  // namespace zoq::core
