// Project manifests for tests: a `zoqProject` file with the given identity.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace zoq::testing {

// The manifest text of a project (format version 1); `engine_version` is
// "MAJOR,MINOR,PATCH" as the manifest writes it.
std::string project_manifest_text(std::string_view id, std::string_view name,
                                  std::string_view engine_version = "1,2,3", std::string_view description = {});

// Creates `project_dir` (and parents) with its `zoqProject`; returns the file.
std::filesystem::path write_project_manifest(const std::filesystem::path& project_dir, std::string_view id,
                                             std::string_view name, std::string_view engine_version = "1,2,3",
                                             std::string_view description = {});

}  // namespace zoq::testing
