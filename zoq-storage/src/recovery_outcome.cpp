/*
 * Writes a recovery outcome as a JSON object with its keys in fixed order.
 */
#include "zoq/storage/recovery_outcome.hpp"

#include <nlohmann/json.hpp>

namespace zoq::storage {

nlohmann::ordered_json to_json(const RecoveryOutcome& o) {
  nlohmann::ordered_json j;
  j["id"] = o.id;
  j["state"] = o.state;
  j["detail"] = o.detail;
  return j;
}

}  // namespace zoq::storage
