/*
 * Writes a plugin environment index as JSON with a fixed layout, built by hand piece by piece
 * instead of through a JSON tree. The serialiser hands its pieces to a caller-supplied sink and
 * stops at the first failure. The file writer connects that sink to a PiecewiseFile and publishes
 * it only after the last piece has been accepted.
 */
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
    // The strict handler throws on text that is not valid UTF-8, and the catch below turns that
    // into an error result, so no replacement characters slip into a path.
    return nlohmann::ordered_json(text).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return std::unexpected(dist::DistributionError(JsonError(e.what())));
  }
}

}  // namespace

std::expected<void, dist::DistributionError> serialize_plugin_environment_index(
    const dist::PluginEnvironmentIndex& index, const IndexOutput& out) {
  // A failed write inside the document is the serialiser's failure too.
  const auto emit = [&](std::string_view piece) -> std::expected<void, dist::DistributionError> {
    if (auto written = out(piece); !written)
      return std::unexpected(dist::DistributionError(JsonError(written.error().display())));
    return {};
  };
  ZOQ_TRY(emit("{\n  \"schema_version\": "));
  ZOQ_TRY(emit(std::to_string(index.schema_version)));
  ZOQ_TRY(emit(",\n  \"kind\": \"plugin-environment\",\n  \"roots\": "));
  // An empty list stays on one line as [], since the branch below would put a line break inside
  // the brackets.
  if (index.roots.empty()) {
    ZOQ_TRY(emit("[]"));
  } else {
    ZOQ_TRY(emit("[\n"));
    for (std::size_t i = 0; i < index.roots.size(); ++i) {
      ZOQ_TRY(emit("    "));
      const std::string root = ZOQ_TRY(json_string(index.roots[i].unchecked_text()));
      ZOQ_TRY(emit(root));
      // Only the last root goes without a comma; with two roots, i = 0 writes one and i = 1 does
      // not.
      ZOQ_TRY(emit(i + 1 < index.roots.size() ? ",\n" : "\n"));
    }
    ZOQ_TRY(emit("  ]"));
  }
  return emit("\n}");
}

std::expected<void, dist::DistributionError> write_plugin_environment_index(const dist::PluginEnvironmentIndex& index,
                                                                           const std::filesystem::path& target) {
  const std::filesystem::path directory = target.parent_path();
  // A bare name such as "index.json" has an empty parent path and is refused before anything is
  // created.
  if (directory.empty() || !target.has_filename())
    return std::unexpected(dist::DistributionError::invalid("Launcher environment has no output directory"));
  ZOQ_TRY(create_private_directories(directory));
  PiecewiseFile file = ZOQ_TRY(PiecewiseFile::create(target));
  // The document straight into the file; its line feed and every other step
  // are I/O.
  ZOQ_TRY(serialize_plugin_environment_index(index, [&](std::string_view piece) { return file.write(piece); }));
  ZOQ_TRY(file.write("\n"));
  // Publishing comes last and consumes the file, so an error in any earlier step returns without
  // publishing a partial document.
  ZOQ_TRY(std::move(file).publish());
  return {};
}

}  // namespace zoq::core::project
