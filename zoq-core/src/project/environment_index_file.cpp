#include "zoq/core/project/environment_index_file.hpp"

#include <nlohmann/json.hpp>

#include "zoq/base/piecewise_file.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core::project {

namespace dist = distribution;

namespace {

// RFC 8259 escaping with short escapes, lowercase \u00xx, "/" and non-ASCII
// unchanged (what the JSON library writes without ASCII forcing).
std::expected<std::string, dist::DistributionError> json_string(const std::string& text) {
  try {
    return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(dist::DistributionError(JsonError(e.what())));
  }
}

}  // namespace

std::expected<std::string, dist::DistributionError> serialize_plugin_environment_index(
    const dist::PluginEnvironmentIndex& index) {
  std::string out = "{\n  \"schema_version\": " + std::to_string(index.schema_version) +
                    ",\n  \"kind\": \"plugin-environment\",\n  \"roots\": ";
  if (index.roots.empty()) {
    out += "[]";
  } else {
    out += "[\n";
    for (std::size_t i = 0; i < index.roots.size(); ++i) {
      out += "    " + ZOQ_TRY(json_string(index.roots[i].unchecked_text()));
      out += i + 1 < index.roots.size() ? ",\n" : "\n";
    }
    out += "  ]";
  }
  out += "\n}";
  return out;
}

std::expected<void, dist::DistributionError> write_plugin_environment_index(const dist::PluginEnvironmentIndex& index,
                                                                           const std::filesystem::path& target) {
  const std::filesystem::path directory = target.parent_path();
  if (directory.empty() || !target.has_filename())
    return std::unexpected(dist::DistributionError::invalid("Launcher environment has no output directory"));
  ZOQ_TRY(create_private_directories(directory));
  const std::string json = ZOQ_TRY(serialize_plugin_environment_index(index));
  const std::string_view pieces[] = {json, "\n"};
  auto written = replace_file_in_pieces(target, pieces);
  if (!written) {
    // A failed write of the document is the serialiser's; the line feed and
    // every other step are I/O.
    if (written.error().piece == 0u)
      return std::unexpected(dist::DistributionError(JsonError(written.error().error.display())));
    return std::unexpected(dist::DistributionError(std::move(written.error().error)));
  }
  return {};
}

}  // namespace zoq::core::project
