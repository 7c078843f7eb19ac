/*
 * Turns a request path into a stored file with its content type and, for HTML, a policy extended
 * by that page's hashes. `serve_asset` normalises the path once, then tries up to four stored
 * names through `answer`, which does the lookup and fills in the result. Type and policy follow
 * the stored name that matched, not the requested one. No state is kept between calls.
 */
#include "shell/asset_server.hpp"

#include <fmt/format.h>

#include <vector>

#include "zoq/base/log.hpp"

namespace zoq::desktop::shell {

namespace {

constexpr std::string_view kTarget = "zoq_launcher";

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Malformed or cut-off escapes stay as they are: "a%20b" becomes "a b", while "100%" and "%zz" are
// unchanged. Decoded bytes are not scanned again, so "%2541" yields "%41".
std::string percent_decode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = hex_value(text[i + 1]);
      const int low = hex_value(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out.push_back(static_cast<char>(high * 16 + low));
        i += 2;
        continue;
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

bool ends_with(std::string_view text, std::string_view suffix) {
  return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

std::optional<ServedAsset> answer(const AssetProvider& assets, std::string_view policy, std::string stored_path) {
  auto bytes = assets.get(stored_path);
  if (!bytes) return std::nullopt;
  ServedAsset served{stored_path, std::move(*bytes), std::string(content_type_for(stored_path)), std::nullopt};
  // The policy goes by the file that answered, so a view name that fell back
  // to the page is served with it too.
  if (ends_with(stored_path, ".html")) {
    const auto hashes = assets.csp_hashes(stored_path);
    served.content_security_policy = policy_with_hashes(policy, hashes);
  }
  return served;
}

}  // namespace

std::string normalise_asset_path(std::string_view request_path) {
  // The slash goes before decoding, so only a literal one is dropped: "/docs/" gives "docs", but
  // "/docs%2F" gives "docs/". A bare "/" ends up empty and becomes the index page.
  if (ends_with(request_path, "/")) request_path.remove_suffix(1);
  std::string path = percent_decode(request_path);
  if (!path.empty() && path.front() == '/') path.erase(0, 1);
  if (path.empty()) path = "index.html";
  return path;
}

std::string policy_with_hashes(std::string_view policy, std::span<const CspHash> hashes) {
  std::vector<std::string> directives;
  std::size_t start = 0;
  // Splits at "; ": for "a; b" the first pass takes "a" and moves `start` to 3, the second takes
  // "b" and moves it to 6, past the size of 4, which ends the loop.
  while (start <= policy.size()) {
    std::size_t end = policy.find("; ", start);
    if (end == std::string_view::npos) end = policy.size();
    directives.emplace_back(policy.substr(start, end - start));
    start = end + 2;
  }
  for (const auto& hash : hashes) {
    const std::string_view name = hash.kind == CspHashKind::Script ? "script-src" : "style-src";
    bool placed = false;
    for (auto& directive : directives) {
      // The name must be the whole directive or be followed by a blank, otherwise
      // "script-src-elem" would be taken for "script-src". Only the first match receives the hash.
      if (directive == name || directive.starts_with(std::string(name) + " ")) {
        directive += ' ';
        directive += hash.source;
        placed = true;
        break;
      }
    }
    // The new directive joins the list, so a later hash of the same kind is appended to it rather
    // than opening a second one.
    if (!placed) directives.push_back(fmt::format("{} {}", name, hash.source));
  }
  std::string out;
  for (std::size_t i = 0; i < directives.size(); ++i) {
    if (i != 0) out += "; ";
    out += directives[i];
  }
  return out;
}

std::string_view content_type_for(std::string_view path) {
  struct Type {
    std::string_view extension;
    std::string_view content_type;
  };
  // A module script of any type but JavaScript is refused by the engine.
  static constexpr Type kTypes[] = {
      {".html", "text/html; charset=utf-8"}, {".js", "text/javascript"},   {".mjs", "text/javascript"},
      {".css", "text/css"},                  {".json", "application/json"}, {".svg", "image/svg+xml"},
      {".png", "image/png"},                 {".ico", "image/x-icon"},      {".woff2", "font/woff2"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // Extensions are compared case-sensitively: "/logo.png" is an image, "/logo.PNG" gets the
  // generic type below.
  for (const auto& type : kTypes) {
    if (ends_with(path, type.extension)) return type.content_type;
  }
  return "application/octet-stream";
}

std::optional<ServedAsset> serve_asset(const AssetProvider& assets, std::string_view production_policy,
                                       std::string_view request_path) {
  // For "/settings" the names tried are "/settings", "/settings.html", "/settings/index.html" and
  // "/index.html". The slash that normalising removed is put back because stored paths start with
  // one.
  const std::string path = normalise_asset_path(request_path);
  if (auto served = answer(assets, production_policy, "/" + path)) return served;
  ZOQ_LOG(log::Level::Debug, kTarget, fmt::format("Asset `{}` not found; fallback to {}.html", path, path));
  if (auto served = answer(assets, production_policy, "/" + path + ".html")) return served;
  ZOQ_LOG(log::Level::Debug, kTarget, fmt::format("Asset `{}` not found; fallback to {}/index.html", path, path));
  if (auto served = answer(assets, production_policy, "/" + path + "/index.html")) return served;
  ZOQ_LOG(log::Level::Debug, kTarget, fmt::format("Asset `{}` not found; fallback to index.html", path));
  return answer(assets, production_policy, "/index.html");
}

}  // namespace zoq::desktop::shell
