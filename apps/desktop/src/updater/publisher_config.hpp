// The launcher's publisher: the update endpoint (an https URL) and the
// publisher's Ed25519 public key (64 hex digits), both fixed when the program
// is built (CMake cache variables ZOQ_UPDATE_ENDPOINT, ZOQ_UPDATE_PUBLIC_KEY).
// Without both, self-update stays off. There is no built-in key.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace zoq::desktop {

struct PublisherConfig {
  std::string endpoint;
  std::string public_key;
  // A certificate authority used instead of the system's; only tests set it.
  std::optional<std::filesystem::path> ca_file;
};

// The build's publisher, or none when the build was given no endpoint or no key.
std::optional<PublisherConfig> provisioned_publisher();

}  // namespace zoq::desktop
