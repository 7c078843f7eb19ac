#include "zoq/storage/project_list_entry.hpp"

#include "optional_json.hpp"

namespace zoq::storage {

nlohmann::ordered_json to_json(const ProjectListEntry& e) {
  // The row's own keys first, in the row's order.
  nlohmann::ordered_json j = to_json(e.project);
  j["manifest"] = e.manifest ? *e.manifest : nlohmann::ordered_json(nullptr);
  j["diagnostic"] = optional_json(e.diagnostic);
  return j;
}

}  // namespace zoq::storage
