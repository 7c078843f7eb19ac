/*
 * Gathers version, platform, registry counts and archive cache usage into a support report, and
 * writes it as JSON to text or to a new file. The registry and cache sections each hold either
 * data or a described error, so one failing does not hide the other. Building collects both
 * outcomes and passes them to the assembling function, which does no reading itself. The compact
 * text and the indented export both start from the same JSON conversion.
 */
#include "zoq/core/support_report.hpp"

#include <openssl/rand.h>

#include <array>
#include <nlohmann/json.hpp>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/current_directory.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/metadata/uuid.hpp"

namespace zoq::core {

namespace {

#ifdef NDEBUG
constexpr bool kDebugBuild = false;
#else
constexpr bool kDebugBuild = true;
#endif

// Writes {"status":"available","data":...} or {"status":"unavailable","error":...}. The error part
// holds only the code name and the guidance, so readers must test status before they look for
// data.
template <class T, class Write>
nlohmann::ordered_json section_json(const SupportSection<T>& section, Write write) {
  nlohmann::ordered_json j;
  if (section) {
    j["status"] = "available";
    j["data"] = write(*section);
  } else {
    j["status"] = "unavailable";
    nlohmann::ordered_json error;
    error["code"] = std::string(error_code_name(section.error().code));
    error["guidance"] = std::string(section.error().guidance);
    j["error"] = std::move(error);
  }
  return j;
}

// Keys and values are parallel arrays matched by position, so a new count must take the same index
// in both. Starting from object() gives {} and not null if there are no counts.
nlohmann::ordered_json counts_json(const storage::SupportCounts& counts) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  for (std::size_t i = 0; i < storage::kSupportCountTotal; ++i)
    j[std::string(storage::kSupportCountKeys[i])] = counts.values[i];
  return j;
}

nlohmann::ordered_json usage_json(const distribution::CacheUsage& usage) {
  nlohmann::ordered_json j;
  j["archive_bytes"] = usage.archive_bytes;
  j["partial_bytes"] = usage.partial_bytes;
  j["archive_count"] = usage.archive_count;
  j["partial_count"] = usage.partial_count;
  // The explicit JSON conversion gives both arms of the conditional a common type; without a limit
  // the key is still written, as null.
  j["maximum_bytes"] = usage.maximum_bytes ? nlohmann::ordered_json(*usage.maximum_bytes) : nullptr;
  return j;
}

// A relative folder is joined to the working directory without normalizing: "out" under "/w" gives
// "/w/out", and ".." parts stay in the path.
std::expected<std::filesystem::path, IoError> absolute_directory(const std::filesystem::path& directory) {
  if (directory.is_absolute()) return directory;
  const auto working = current_directory();
  if (!working) return std::unexpected(IoError::custom(IoErrorKind::NotFound, "working directory unavailable"));
  return std::filesystem::path(*working) / directory;
}

}  // namespace

// Each failure is turned into its described form here. The last branch relies on CacheUsage being
// the one alternative left after the two get_if tests.
SupportReport assemble_support_report(const std::expected<storage::SupportCounts, storage::StorageError>& registry,
                                      const CacheUsageOutcome& cache) {
  SupportReport report;
  report.launcher_version = kApplicationVersion;
  report.platform = kHostPlatform;
  report.architecture = kHostArchitecture;
  report.debug_build = kDebugBuild;
  if (registry) {
    report.registry = *registry;
  } else {
    report.registry = std::unexpected(describe_error(registry.error()));
  }
  if (const auto* failure = std::get_if<TaskFailure>(&cache)) {
    report.cache = std::unexpected(describe_error(*failure));
  } else if (const auto* error = std::get_if<distribution::DistributionError>(&cache)) {
    report.cache = std::unexpected(describe_error(*error));
  } else {
    report.cache = std::get<distribution::CacheUsage>(cache);
  }
  return report;
}

SupportReport build_support_report(const ApplicationState& state) {
  const auto registry = storage::storage_support_counts(state.pool);
  // Read here, not on the pool: a caller on the blocking pool must not wait
  // on that pool.
  const std::uint64_t id = next_task_id();
  // The id is drawn before the try block so that the catch can put it into the TaskFailure.
  // Catching everything keeps a cache exception from losing the registry counts already read.
  const CacheUsageOutcome cache = [&]() -> CacheUsageOutcome {
    try {
      auto opened = distribution::open_archive_cache_under(state.paths.data);
      if (!opened) return distribution::DistributionError(std::move(opened).error());
      auto usage = distribution::read_cache_usage(*opened);
      if (!usage) return distribution::DistributionError(std::move(usage).error());
      return *usage;
    } catch (...) {
      return task_failure_from_current_exception(id);
    }
  }();
  return assemble_support_report(registry, cache);
}

nlohmann::ordered_json support_report_to_json(const SupportReport& report) {
  nlohmann::ordered_json j;
  j["schema_version"] = report.schema_version;
  j["launcher_version"] = report.launcher_version;
  j["platform"] = report.platform;
  j["architecture"] = report.architecture;
  j["debug_build"] = report.debug_build;
  j["registry"] = section_json(report.registry, counts_json);
  j["cache"] = section_json(report.cache, usage_json);
  return j;
}

std::string serialize_support_report(const SupportReport& report) { return support_report_to_json(report).dump(); }

std::string render_support_export(const SupportReport& report) {
  return support_report_to_json(report).dump(2) + "\n";
}

std::string random_uuid_v4() {
  distribution::Uuid uuid;
  // OpenSSL's generator is seeded from the system; a failure to draw is
  // fatal to the process's randomness, not something to fall back from.
  if (RAND_bytes(uuid.bytes.data(), static_cast<int>(uuid.bytes.size())) != 1) throw std::runtime_error("RAND_bytes failed");
  // Bytes 6 and 8 carry the version and variant bits of a version 4 UUID; the other 122 bits stay
  // random. For example 0xab in byte 6 becomes 0x4b, and 0xff in byte 8 becomes 0xbf.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0f) | 0x40);
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3f) | 0x80);
  return distribution::format_uuid(uuid);
}

// The folder checks and the rendering come before the file is created, so a failure in any of them
// leaves nothing behind in the folder.
std::expected<SupportExport, SupportError> write_support_export(const SupportReport& report,
                                                                const std::filesystem::path& directory,
                                                                const std::function<std::string()>& new_uuid) {
  const std::filesystem::path folder = ZOQ_TRY(absolute_directory(directory));
  // Links are followed, so a link to a directory is accepted as the folder.
  if (!is_directory_at(folder, LinkRule::Follow))
    return std::unexpected(IoError::custom(IoErrorKind::InvalidInput, kSelectADirectory));
  // The answer names the file in JSON text; a folder it cannot name gets no file.
  if (!is_valid_utf8(folder.native())) return std::unexpected(JsonError("path contains invalid UTF-8 characters"));
  const std::filesystem::path target = folder / ("zoq-launcher-support-" + new_uuid() + ".json");
  std::string text;
  // The JSON library's dump throws on a string that is not valid UTF-8; the catch turns that into
  // the error type callers expect.
  try {
    text = render_support_export(report);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(JsonError(e.what()));
  }
  ZOQ_TRY(atomic_create_file(target, text));
  // The size is in bytes and includes the final newline added by the export.
  return SupportExport{target, text.size()};
}

}  // namespace zoq::core
