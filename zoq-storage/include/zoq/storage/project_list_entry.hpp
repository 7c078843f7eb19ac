// One entry of the project list as the front end receives it: a registered
// project's row and the outcome of reading its manifest.
#pragma once

#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zoq/storage/records.hpp"

namespace zoq::storage {

// One entry of the project list: the record and the outcome of reading its
// manifest. `manifest` is the manifest summary object when it could be read,
// `diagnostic` the failure's text when it could not.
struct ProjectListEntry {
  ProjectRecord project;
  std::optional<nlohmann::ordered_json> manifest;
  std::optional<std::string> diagnostic;
};

// {"id","manifest_path","name","engine_version","installation_id",
//  "favorite","last_launched","manifest","diagnostic"}, in this order.
nlohmann::ordered_json to_json(const ProjectListEntry& entry);

}  // namespace zoq::storage
