// The publisher's update metadata and the package signature.
//
// Metadata: one JSON object {"version": "MAJOR.MINOR.PATCH", "url": https
// URL of the package, "signature": 128 hex digits}. The signature is the
// publisher's Ed25519 signature over the text
//   "zoq-launcher-update\n" + version + "\n" + SHA-256 of the package in hex + "\n"
// so a package signed for one version cannot be installed as another.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "updater/update_state.hpp"

namespace zoq::desktop {

inline constexpr const char* kInvalidPublisherMetadata = "Invalid publisher update metadata";
inline constexpr const char* kPublisherKeyMissing = "Publisher key missing";

// The update the metadata announces when it is newer than `current`; none
// when it is not. Error: the fixed "Invalid publisher update metadata".
std::expected<std::optional<PendingUpdate>, std::string> announced_update(std::string_view metadata,
                                                                          std::string_view current);

// Whether `public_key` (hex) is a usable Ed25519 key.
bool publisher_key_usable(std::string_view public_key);

// The text the publisher signs for this version and package.
std::string update_signing_text(std::string_view version, std::string_view package);

// True only when the signature verifies against the key for this version and
// these bytes.
bool update_signature_valid(std::string_view public_key, const PendingUpdate& update, std::string_view package);

}  // namespace zoq::desktop
