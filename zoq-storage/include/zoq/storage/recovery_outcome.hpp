// One entry of the publication recovery result as the front end receives it.
#pragma once

#include <string>

#include <nlohmann/json_fwd.hpp>

namespace zoq::storage {

// One entry of the publication recovery result; `state` is "completed",
// "blocked" or "interrupted".
struct RecoveryOutcome {
  std::string id;
  std::string state;
  std::string detail;
};

// {"id","state","detail"}, in this order.
nlohmann::ordered_json to_json(const RecoveryOutcome& outcome);

}  // namespace zoq::storage
