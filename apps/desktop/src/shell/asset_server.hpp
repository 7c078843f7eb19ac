// Answers a request of the window's page for a file of the application's own
// origin from the embedded table: path normalisation, the fallbacks that let
// any unknown path show the page, content types and the page policy.
//
// Plain code over an AssetProvider, so every rule is tested without a display;
// asset_scheme.cpp hands its answers to WebKit. Safe from any thread.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "shell/asset_provider.hpp"

namespace zoq::desktop::shell {

struct ServedAsset {
  std::string path;  // the stored path that answered, "/index.html" after a fallback
  std::string bytes;
  std::string content_type;
  std::optional<std::string> content_security_policy;  // pages only
};

// The request path without one trailing "/", percent-decoded once, without
// its leading "/"; empty becomes "index.html".
std::string normalise_asset_path(std::string_view request_path);

// `policy` with each hash added to the directive of its kind (script hashes to
// "script-src", style hashes to "style-src"), sources separated by one blank.
std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes);

// The content type sent for a stored path, by its extension.
std::string_view content_type_for(std::string_view path);

// The answer to `request_path` (the URI's path component): the stored file,
// else its ".html" and "/index.html" forms, else "/index.html"; a debug line
// is written before each fallback. Nothing only when even the page is missing.
std::optional<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view production_policy,
                                       std::string_view request_path);

}  // namespace zoq::desktop::shell
