/*
 * Turns the two build-time strings into a publisher, giving none as soon as either is empty, and
 * leaves the certificate authority unset.
 */
#include "updater/publisher_config.hpp"

#ifndef ZOQ_UPDATE_ENDPOINT
#define ZOQ_UPDATE_ENDPOINT ""
#endif
#ifndef ZOQ_UPDATE_PUBLIC_KEY
#define ZOQ_UPDATE_PUBLIC_KEY ""
#endif

namespace zoq::desktop {

std::optional<PublisherConfig> provisioned_publisher() {
  const std::string endpoint = ZOQ_UPDATE_ENDPOINT;
  const std::string key = ZOQ_UPDATE_PUBLIC_KEY;
  if (endpoint.empty() || key.empty()) return std::nullopt;
  return PublisherConfig{endpoint, key, std::nullopt};
}

}  // namespace zoq::desktop
