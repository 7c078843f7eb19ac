// The parts of a URL that scope checks and the consistent-target rewrite
// compare, read through curl's URL parser and made comparable: scheme and host
// lower-cased, the effective port filled in, and a path with its dot segments
// removed ("%2e" counts as a dot, so an escaped ".." cannot climb out of a
// base directory).
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zoq::distribution::repository {

struct UrlParts {
  std::string scheme;
  std::optional<std::string> host;  // absent for file URLs
  std::optional<std::string> port;  // explicit or the scheme's default
  std::string path;                 // as curl keeps it (escapes untouched)
  std::string normalised_path;      // dot segments removed
  bool credentials = false;         // a user name (even empty) or a password
  bool query = false;               // even an empty "?"
  bool fragment = false;            // even an empty "#"
};

std::optional<UrlParts> parse_url_parts(std::string_view url);

// Same scheme, host and effective port.
bool same_origin(const UrlParts& a, const UrlParts& b);

// `url` with its path replaced (query and fragment kept), or nullopt when the
// URL does not parse.
std::optional<std::string> replace_url_path(std::string_view url, const std::string& path);

}  // namespace zoq::distribution::repository
