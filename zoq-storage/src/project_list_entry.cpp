#include "zoq/storage/project_list_entry.hpp"

namespace zoq::storage {
namespace {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace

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
