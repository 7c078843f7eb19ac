/*
 * Builds the text of a project manifest and writes it as zoqProject into a directory, which is
 * created if needed.
 */
#include "zoq/testing/project_manifest_file.hpp"

#include <fstream>

namespace zoq::testing {

std::string project_manifest_text(std::string_view id, std::string_view name, std::string_view engine_version,
                                  std::string_view description) {
  // The engine version goes in without quotes, as a number, while the id and name are quoted.
  // Nothing is escaped, so callers pass text that already fits the format.
  std::string text = "Project {\n  unsigned_int32 %FormatVersion{1}\n  string %ID{\"" + std::string(id) +
                     "\"}\n  unsigned_int32 %EngineVersion{" + std::string(engine_version) + "}\n  string %Name{\"" +
                     std::string(name) + "\"}\n";
  if (!description.empty()) text += "  string %Description{\"" + std::string(description) + "\"}\n";
  return text + "}\n";
}

std::filesystem::path write_project_manifest(const std::filesystem::path& project_dir, std::string_view id,
                                             std::string_view name, std::string_view engine_version,
                                             std::string_view description) {
  std::filesystem::create_directories(project_dir);
  const std::filesystem::path file = project_dir / "zoqProject";
  // The temporary stream closes at the end of this statement, before the path is returned.
  std::ofstream(file, std::ios::binary | std::ios::trunc) << project_manifest_text(id, name, engine_version, description);
  return file;
}

}  // namespace zoq::testing
