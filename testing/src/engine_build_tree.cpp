#include "zoq/testing/engine_build_tree.hpp"

#include <string>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

void write_engine_build(const std::filesystem::path& dir, std::initializer_list<std::string_view> executables,
                        std::string_view script) {
  std::filesystem::create_directories(dir);
  for (std::string_view name : executables) {
    const std::filesystem::path file = dir / name;
    write_file(file, "#!/bin/sh\n" + std::string(script));
    // Mode 0755 lets the script be executed, which a newly written file does not allow.
    std::filesystem::permissions(file, std::filesystem::perms(0755));
  }
}

void write_sdk_root(const std::filesystem::path& dir, std::string_view version) {
  std::filesystem::create_directories(dir / "Data");
  write_file(dir / "version.txt", version);
}

}  // namespace zoq::testing
