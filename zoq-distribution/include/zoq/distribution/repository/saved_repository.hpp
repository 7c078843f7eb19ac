// The saved repository choice: where the repository is, which trust root file
// was provisioned for it, which channel to follow, and the identity of the
// root that was opened when the choice was saved. Stored as compact JSON in
// the settings row; read with the general JSON reader (whitespace may follow
// the value, unknown top-level keys are ignored, all four keys are required).
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"

namespace zoq::distribution::repository {

// "local" with a mirror directory, or "https" with a repository URL (taken
// as text; whether it is usable is decided when it is opened).
struct RepositorySource {
  enum class Kind { Local, Https };
  Kind kind = Kind::Https;
  std::string location;  // the path or the URL
  friend bool operator==(const RepositorySource&, const RepositorySource&) = default;
};

struct SavedRepository {
  RepositorySource source;
  std::string trusted_root;
  Channel channel = Channel::stable;
  std::string root_identity;
  friend bool operator==(const SavedRepository&, const SavedRepository&) = default;
};

// A tagged record under "kind", as an object ({"kind":"local","path":...},
// no other key) or an array (["local", path]); the reason text on failure.
std::expected<RepositorySource, std::string> repository_source_from_json(const nlohmann::json& value);

std::expected<SavedRepository, JsonError> repository_preferences_from_json(std::string_view text);
// Compact, keys "source" ("kind" first), "trusted_root", "channel",
// "root_identity"; a text that is not valid UTF-8 cannot be written.
std::expected<std::string, JsonError> repository_preferences_fields(const SavedRepository& saved);

}  // namespace zoq::distribution::repository
