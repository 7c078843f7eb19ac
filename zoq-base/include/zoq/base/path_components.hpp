// Component-wise path comparison: the one rule for "is this path that one" and
// "does this path lie inside that tree" wherever paths from the disk and from
// the database meet.
//
// A path is split at "/"; empty components (repeated or trailing slashes) and
// "." are dropped, ".." is kept as written (nothing is resolved), and a leading
// "/" is a root component of its own, so "/a" and "a" differ. Components
// compare as bytes. std::filesystem::path iteration is not used for this: it
// keeps "." and yields a trailing empty element for "a/b/".
//
// Pure functions over texts; safe from any thread.
#pragma once

#include <filesystem>
#include <string_view>
#include <vector>

namespace zoq {

// The components of `path` by the rule above; "/" itself is the root component alone.
std::vector<std::string_view> path_components(std::string_view path);

// Whether both paths have the same components.
bool path_components_equal(std::string_view a, std::string_view b);
inline bool path_components_equal(const std::filesystem::path& a, const std::filesystem::path& b) {
  return path_components_equal(std::string_view(a.native()), std::string_view(b.native()));
}

// Whether `path` is `root` or lies below it, judged by components ("/a/abc" is
// not inside "/a/ab").
bool path_starts_with_components(std::string_view path, std::string_view root);
inline bool path_starts_with_components(const std::filesystem::path& path, const std::filesystem::path& root) {
  return path_starts_with_components(std::string_view(path.native()), std::string_view(root.native()));
}

// Orders paths component by component (bytes within a component), so "a/b"
// sorts before "a-b". Negative, zero or positive like memcmp.
int compare_path_components(std::string_view a, std::string_view b);

}  // namespace zoq
