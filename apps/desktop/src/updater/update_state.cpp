/*
 * Derives the update status from `provisioned_publisher` and turns status, announcement and
 * progress into JSON. Inside the objects an absent optional becomes an explicit null, so the keys
 * are always present, in the order they are assigned.
 */
#include "updater/update_state.hpp"

#ifndef ZOQ_VERSION
#define ZOQ_VERSION "0.1.0"
#endif

namespace zoq::desktop {

UpdateStatus current_update_status() {
  if (provisioned_publisher()) return {true, ZOQ_VERSION, std::nullopt};
  return {false, ZOQ_VERSION, std::string(kUpdateDisabledReason)};
}

nlohmann::ordered_json update_status_to_json(const UpdateStatus& status) {
  nlohmann::ordered_json j;
  j["enabled"] = status.enabled;
  j["current_version"] = status.current_version;
  j["reason"] = status.reason ? nlohmann::ordered_json(*status.reason) : nlohmann::ordered_json(nullptr);
  return j;
}

nlohmann::ordered_json update_announcement_to_json(const std::optional<std::string>& version) {
  // Here the whole answer is null, not an object with a null version.
  if (!version) return nullptr;
  nlohmann::ordered_json j;
  j["version"] = *version;
  return j;
}

nlohmann::ordered_json update_progress_to_json(const UpdateProgress& progress) {
  nlohmann::ordered_json j;
  j["phase"] = progress.phase;
  j["received"] = progress.received;
  // Null when the publisher declared no length, so a reader cannot count on a percentage.
  j["total"] = progress.total ? nlohmann::ordered_json(*progress.total) : nlohmann::ordered_json(nullptr);
  return j;
}

}  // namespace zoq::desktop
