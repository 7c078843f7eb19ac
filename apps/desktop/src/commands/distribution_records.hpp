// The structured arguments of the distribution commands, read from the
// already-parsed argument object (a key repeated there kept its last value):
// a repository to check an installation against (`source`: unknown keys
// ignored), a repository choice to save (`preferences`: unknown keys
// refused, so a saved record with its `root_identity` cannot be passed back),
// a requested requirement change (`change`, tagged by `action`: unknown keys
// ignored, the range's own unknown keys refused), an archive cache action
// (`action`, tagged by `kind`), the installation profile the user approved
// (`profile`: unknown keys ignored) and a download request to queue
// (`request`: the download intent's own record, unknown keys refused).
//
// Reading checks the JSON shape only, in the JSON reader's words ("missing
// field `channel`", "unknown field `x`, expected one of ..."); what the texts
// say is checked when the repository is opened or the release planned. A
// record may also be given as the array of its fields in declaration order.
//
// Threading: pure functions.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "commands/argument_reader.hpp"
#include "zoq/core/project/dependency_change.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/repository/saved_repository.hpp"

namespace zoq::desktop {

using distribution::repository::RepositorySource;

struct SourceRecord {
  RepositorySource repository;
  std::filesystem::path trusted_root;
  distribution::Channel channel = distribution::Channel::stable;
};

struct RepositoryPreferences {
  RepositorySource source;
  std::filesystem::path trusted_root;
  distribution::Channel channel = distribution::Channel::stable;
};

// What `maintenance_replace` is to install: the installed release again, or
// the named newer release whose manifest has the given digest.
struct ReplacementRecord {
  enum class Kind { repair, upgrade };
  Kind kind = Kind::repair;
  std::string release_id;
  std::string expected_sha256;
};

struct ApprovedProfile {
  std::string id;
  std::string fingerprint;
};

struct CacheAction {
  enum class Kind { set_quota, clear_quota, trim };
  Kind kind = Kind::clear_quota;
  std::uint64_t bytes = 0;  // set_quota and trim
};

std::expected<RepositorySource, std::string> read_repository_source(const nlohmann::json& value);
std::expected<SourceRecord, std::string> read_source_record(const nlohmann::json& value);
std::expected<RepositoryPreferences, std::string> read_repository_preferences(const nlohmann::json& value);
std::expected<CacheAction, std::string> read_cache_action(const nlohmann::json& value);
std::expected<ReplacementRecord, std::string> read_replacement(const nlohmann::json& value);
std::expected<ApprovedProfile, std::string> read_approved_profile(const nlohmann::json& value);
std::expected<core::project::DependencyChange, std::string> read_dependency_change(const nlohmann::json& value);

// The same readers in the form the command table's record check takes. A
// record that reads is refused still when one of its paths holds NUL: a local
// source's `path`, a `trusted_root`, a local download request's `repository`.
std::expected<void, RecordRefusal> check_repository_source(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_source_record(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_repository_preferences(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_cache_action(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_replacement(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_approved_profile(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_dependency_change(const nlohmann::json& value);
std::expected<void, RecordRefusal> check_download_request(const nlohmann::json& value);

}  // namespace zoq::desktop
