#include "shell/navigation_policy.hpp"

#include <fmt/format.h>

#include "app_config.hpp"

namespace zoq::desktop::shell {

std::string app_page_uri(std::string_view path) {
  if (!path.empty() && path.front() == '/') path.remove_prefix(1);
  return fmt::format("{}://{}/{}", kAssetScheme, kAssetHost, path);
}

bool is_app_page_uri(std::string_view uri) {
  const std::string origin = fmt::format("{}://{}", kAssetScheme, kAssetHost);
  // Scheme and host are compared as sent: WebKit hands over the URI it
  // normalised (lowercase scheme and host), so anything else is foreign.
  if (!uri.starts_with(origin)) return false;
  const std::string_view rest = uri.substr(origin.size());
  return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

}  // namespace zoq::desktop::shell
