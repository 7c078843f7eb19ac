// The download intent of a queued download job and the DownloadRequest it
// carries: written once, compact, into `download_jobs`.`request_json` when a
// job is queued, and read back by the job worker, which re-authenticates
// everything it says before it transfers a byte.
//
// Reading checks the JSON shape only (keys, presence, types, channel names);
// no path, URL, identifier or digest rule runs here, and an empty string
// reads as empty. The rules belong to the operations that use the values.
// - DownloadRequest: all six keys, no other key, keys matched exactly.
// - Intent: all four keys (a missing one is reported in the order request,
//   root_identity, release_target, archives); other top-level keys are
//   skipped with their values. Read from stored text, a key the record reads
//   may not repeat; a repeat inside a skipped value is tolerated.
//
// Plain values and pure functions; any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "zoq/base/json_error.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

struct DownloadRequest {
  // An HTTPS base URL when `https`, else a local mirror directory.
  std::string repository;
  bool https = true;
  std::filesystem::path trusted_root;
  Channel channel = Channel::stable;
  std::string release;
  // The planned component closure, dependencies first, once queued.
  std::vector<std::string> components;
  friend bool operator==(const DownloadRequest&, const DownloadRequest&) = default;
};

struct Intent {
  DownloadRequest request;
  // The trust root identity of the repository opened at enqueue time.
  std::string root_identity;
  // The release manifest's target as the verified catalog listed it.
  Target release_target;
  // The plan's archives at enqueue time, in plan order.
  std::vector<Target> archives;
  friend bool operator==(const Intent&, const Intent&) = default;
};

// A path taken from a JSON string unchanged and written back as its bytes.
struct JsonPathCodec {
  static DecodeResult<std::filesystem::path> decode(JsonValue& value);
  static void write(JsonWriter& out, const std::filesystem::path& path) { out.string(path.native()); }
};

template <>
struct JsonRecord<DownloadRequest> {
  static constexpr std::string_view name = "DownloadRequest";
  static constexpr std::array fields{
      required_field<&DownloadRequest::repository>("repository"),
      required_field<&DownloadRequest::https>("https"),
      required_field<&DownloadRequest::trusted_root, JsonPathCodec>("trusted_root"),
      required_field<&DownloadRequest::channel>("channel"),
      required_field<&DownloadRequest::release>("release"),
      required_field<&DownloadRequest::components>("components"),
  };
};

template <>
struct JsonRecord<Intent> {
  static constexpr std::string_view name = "Intent";
  static constexpr UnknownFields unknown_fields = UnknownFields::ignore;
  static constexpr std::array fields{
      required_field<&Intent::request>("request"),
      required_field<&Intent::root_identity>("root_identity"),
      required_field<&Intent::release_target>("release_target"),
      required_field<&Intent::archives>("archives"),
  };
};

// The `request` argument of a command, from the already parsed argument
// object; the reader's reason on failure.
std::expected<DownloadRequest, std::string> download_request_from_json(const nlohmann::json& value);

// The stored intent text; the reader's error on failure.
std::expected<Intent, JsonError> intent_from_json(std::string_view text);

// The compact text, keys in declaration order; a trust root path that is not
// valid UTF-8 fails with "path contains invalid UTF-8 characters".
std::expected<std::string, JsonError> intent_to_json(const Intent& intent);

}  // namespace zoq::distribution
