// Engine build trees for tests: binary directories with tool executables
// (small `#!/bin/sh` scripts, mode 0755) and SDK roots with their markers.
#pragma once

#include <filesystem>
#include <initializer_list>
#include <string_view>

namespace zoq::testing {

// Creates `dir` (and parents) holding each named executable, e.g.
// {"zoqEditor.exe", "zoqPlayer.exe"}; `script` is the body after "#!/bin/sh\n".
void write_engine_build(const std::filesystem::path& dir, std::initializer_list<std::string_view> executables,
                        std::string_view script = "exit 0\n");

// Creates `dir` as an SDK root: `version.txt` holding `version` and a `Data` directory.
void write_sdk_root(const std::filesystem::path& dir, std::string_view version = "1.2.3\n");

}  // namespace zoq::testing
