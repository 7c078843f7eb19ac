// Decoding of signed TUF envelopes into the metadata values, and the
// signature-threshold check over the canonical form of "signed".
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zoq/distribution/metadata/json_value.hpp"
#include "zoq/distribution/tuf/loader.hpp"
#include "zoq/distribution/tuf/metadata.hpp"

namespace zoq::distribution::tuf {

struct Envelope {
  JsonValue signed_value;
  std::string canonical_signed;
  std::vector<std::pair<std::string, std::string>> signatures;  // key id, hex signature
};

// Errors name `file`.
std::expected<Envelope, TufError> parse_envelope(std::string_view bytes, std::string_view file);
std::expected<RootMetadata, TufError> decode_root(const Envelope& envelope, std::string_view file);
std::expected<TimestampMetadata, TufError> decode_timestamp(const Envelope& envelope, std::string_view file);
std::expected<SnapshotMetadata, TufError> decode_snapshot(const Envelope& envelope, std::string_view file);
// Takes the targets out of `envelope.signed_value`, leaving its "targets" an
// empty object (its signatures and canonical form stay as they are).
std::expected<TargetsMetadata, TufError> decode_targets(Envelope& envelope, std::string_view file);

// Success when distinct keys of `role` in `root` reach the role's threshold.
// A repeated key id among the signatures refuses the file.
std::expected<void, TufError> verify_role(const Envelope& envelope, const RootMetadata& root, const std::string& role,
                                          std::string_view file);

// "YYYY-MM-DDTHH:MM:SSZ" to seconds, or nullopt.
std::optional<std::chrono::sys_seconds> parse_expires(std::string_view text);

}  // namespace zoq::distribution::tuf
