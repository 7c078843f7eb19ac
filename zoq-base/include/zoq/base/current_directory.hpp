// The process's current working directory.
#pragma once

#include <optional>
#include <string>

namespace zoq {

// The absolute path of the working directory, or nothing when it cannot be
// told (removed, or a path too long to return).
std::optional<std::string> current_directory();

}  // namespace zoq
