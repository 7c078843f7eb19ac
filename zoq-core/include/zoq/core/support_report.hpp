// SupportReport: the diagnostic snapshot a user can review and attach to a
// support request. It holds versions, the target, the registry counters and
// the archive cache's usage, and nothing that names a user's things: no
// paths, names, identifiers, addresses or log text. A section that cannot be
// gathered carries only the error's code and guidance, never its message,
// for the same reason.
//
// Threading: `build_support_report` blocks the calling thread (one pooled
// statement, then the cache read) and awaits nothing else, so it belongs on
// the blocking pool; the writers are pure except `write_support_export`,
// which does blocking file work.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <variant>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/task_failure.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/error_code.hpp"
#include "zoq/core/support_error.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/storage/support_counts.hpp"

namespace zoq::core {

inline constexpr std::uint32_t kSupportSchemaVersion = 1;
inline constexpr const char* kSelectADirectory = "Select a directory";

template <class T>
using SupportSection = std::expected<T, ErrorDescriptor>;

struct SupportReport {
  std::uint32_t schema_version = kSupportSchemaVersion;
  std::string launcher_version;
  std::string platform;
  std::string architecture;
  bool debug_build = false;
  SupportSection<storage::SupportCounts> registry;
  SupportSection<distribution::CacheUsage> cache;
};

struct SupportExport {
  std::filesystem::path path;
  std::uint64_t bytes = 0;
};

// What the cache read gave: the usage, its error, or the failure of the
// read itself (an escaping exception, reported as a blocking task's).
// (A variant, not a nested expected: clang cannot instantiate the latter.)
using CacheUsageOutcome = std::variant<distribution::CacheUsage, distribution::DistributionError, TaskFailure>;

// The report of these two outcomes and this build's fixed texts.
SupportReport assemble_support_report(const std::expected<storage::SupportCounts, storage::StorageError>& registry,
                                      const CacheUsageOutcome& cache);
// Gathers both sections from the state (the cache under the data directory's
// "distribution-archives", created when missing). Never fails.
SupportReport build_support_report(const ApplicationState& state);

nlohmann::ordered_json support_report_to_json(const SupportReport& report);
// Compact: no white space at all.
std::string serialize_support_report(const SupportReport& report);
// Two-space indentation and one final line feed: the export file's text.
std::string render_support_export(const SupportReport& report);

// A new random version-4 UUID in lower-case hyphenated text.
std::string random_uuid_v4();

// Writes the report into a new file "zoq-launcher-support-<uuid>.json" of
// `directory` (made absolute, links not resolved) through a flushed temporary
// file and a rename that never replaces; any failure leaves nothing behind.
// Errors: Io ("Select a directory", invalid input, when the path is not an
// existing directory; the system's error otherwise).
std::expected<SupportExport, SupportError> write_support_export(
    const SupportReport& report, const std::filesystem::path& directory,
    const std::function<std::string()>& new_uuid = random_uuid_v4);

}  // namespace zoq::core
