#include "zoq/storage/project_list_entry.hpp"

#include "optional_json.hpp"

namespace zoq::storage {

nlohmann::ordered_json to_json(const ProjectListEntry& e) {
  const ProjectRecord& p = e.project;
  nlohmann::ordered_json j;
  j["id"] = p.id;
  j["manifest_path"] = p.manifest_path;
  j["name"] = p.name;
  j["engine_version"] = p.engine_version;
  j["installation_id"] = optional_json(p.installation_id);
  j["favorite"] = p.favorite;
  j["last_launched"] = optional_json(p.last_launched);
  j["manifest"] = e.manifest ? *e.manifest : nlohmann::ordered_json(nullptr);
  j["diagnostic"] = optional_json(e.diagnostic);
  return j;
}

}  // namespace zoq::storage
