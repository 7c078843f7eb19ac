// Path texts: Linux paths are bytes. A path put into JSON must be valid UTF-8;
// diagnostics show a path in its quoted debug form.
#pragma once

#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

#include "zoq/base/json_error.hpp"
#include "zoq/base/utf8.hpp"

namespace zoq {

// The path as UTF-8 text for JSON, or the JSON writer error
// "path contains invalid UTF-8 characters".
std::expected<std::string, JsonError> path_json_text(const std::filesystem::path& path);

// Surrounded by double quotes; `\` and `"` escaped; each byte that is not part
// of valid UTF-8 written as \xNN.
std::string quoted_debug(std::string_view bytes);
inline std::string quoted_debug(const std::filesystem::path& path) { return quoted_debug(std::string_view(path.native())); }

// The path for a message: valid UTF-8 as it is, each other byte as \xNN, so
// two different paths never print alike.
std::string path_display(const std::filesystem::path& path);

}  // namespace zoq
