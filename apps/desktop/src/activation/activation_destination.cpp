/*
 * Turns one outside argument, a zoq link or a path to a manifest, into a destination for the page,
 * and writes a destination as JSON. parse_activation_argument checks size and text first, then
 * hands zoq: arguments to parse_link and treats the rest as paths, joined to the base when
 * relative. Nothing here reads a file or keeps state, so a returned path may name nothing that
 * exists. A refusal is an empty optional without a reason.
 */
#include "activation/activation_destination.hpp"

#include <array>

#include "zoq/base/path_text.hpp"

namespace zoq::desktop {

namespace {

constexpr std::size_t kMaxArgumentBytes = 4096;
constexpr std::string_view kManifestName = "zoqProject";
constexpr std::string_view kProjectsPrefix = "zoq://projects/";
constexpr std::string_view kPluginsSuffix = "/plugins";

struct PageLink {
  std::string_view route;
  std::string_view page;
};
constexpr std::array<PageLink, 6> kPageLinks{{
    {"zoq://engine", "Engine"},
    {"zoq://plugins", "Plugins"},
    {"zoq://samples", "Samples"},
    {"zoq://projects", "Projects"},
    {"zoq://downloads", "Downloads"},
    {"zoq://maintenance", "Settings"},
}};

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Valid UTF-8 without C0 or C1 control characters or DEL.
bool is_clean_text(std::string_view text) {
  if (!is_valid_utf8(text)) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The cast matters: where char is signed, bytes from 0x80 up would compare below 0x20 and
    // every non-ASCII path would be refused.
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7F) return false;
    // C1 controls U+0080..U+009F are encoded C2 80..C2 9F.
    if (c == 0xC2 && i + 1 < text.size()) {
      const auto next = static_cast<unsigned char>(text[i + 1]);
      if (next >= 0x80 && next <= 0x9F) return false;
    }
  }
  return true;
}

std::optional<ActivationDestination> parse_link(std::string_view link) {
  if (link.starts_with(kProjectsPrefix) && link.size() >= 23 && link.ends_with(kPluginsSuffix)) {
    if (link.size() != kProjectsPrefix.size() + 36 + kPluginsSuffix.size()) return std::nullopt;
    std::string id(link.substr(kProjectsPrefix.size(), 36));
    for (std::size_t i = 0; i < id.size(); ++i) {
      const bool hyphen_slot = i == 8 || i == 13 || i == 18 || i == 23;
      if (hyphen_slot ? id[i] != '-' : !is_hex(id[i])) return std::nullopt;
      // Lower case gives each id one spelling, so comparing destinations finds the same project
      // whichever case its link used.
      if (id[i] >= 'A' && id[i] <= 'F') id[i] = static_cast<char>(id[i] - 'A' + 'a');
    }
    return ProjectPluginsDestination{std::move(id)};
  }
  for (const PageLink& entry : kPageLinks) {
    if (link == entry.route || (link.size() == entry.route.size() + 1 && link.starts_with(entry.route) &&
                                link.back() == '/')) {
      return WorkspaceDestination{entry.page};
    }
  }
  return std::nullopt;
}

// The last component of a POSIX path, ignoring trailing separators and "."
// components; empty when there is none or it is "..".
std::string_view last_component(std::string_view path) {
  while (!path.empty()) {
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    // A "." is cut off and the loop goes round again: /a/zoqProject/./ becomes /a/zoqProject and
    // yields zoqProject.
    if (name == ".") {
      path = slash == std::string_view::npos ? std::string_view() : path.substr(0, slash);
      continue;
    }
    return name == ".." ? std::string_view() : name;
  }
  return {};
}

}  // namespace

nlohmann::ordered_json activation_destination_json(const ActivationDestination& destination) {
  nlohmann::ordered_json j;
  if (auto* p = std::get_if<ProjectDestination>(&destination)) {
    j["kind"] = "project";
    j["path"] = p->path;
  } else if (auto* p = std::get_if<ProjectPluginsDestination>(&destination)) {
    j["kind"] = "project_plugins";
    j["id"] = p->id;
  } else {
    j["kind"] = "workspace";
    j["page"] = std::get<WorkspaceDestination>(destination).page;
  }
  return j;
}

std::optional<ActivationDestination> parse_activation_argument(std::string_view argument,
                                                               std::optional<std::string_view> base,
                                                               bool project_flag) {
  if (argument.empty() || argument.size() > kMaxArgumentBytes) return std::nullopt;
  if (!is_clean_text(argument)) return std::nullopt;
  if (argument.starts_with("zoq:")) {
    if (project_flag) return std::nullopt;
    return parse_link(argument);
  }
  if (argument.find("://") != std::string_view::npos || argument.front() == '-') return std::nullopt;

  std::string path;
  if (argument.front() == '/') {
    path = argument;
  } else {
    if (!base || base->empty() || base->front() != '/') return std::nullopt;
    path = *base;
    if (path.back() != '/') path.push_back('/');
    path += argument;
  }
  // Without the flag, only a path already ending in the manifest name counts. With it, any other
  // path is taken as the project's directory: /work/game becomes /work/game/zoqProject. A final
  // ".." yields an empty component and so is handled as a directory too.
  if (last_component(path) != kManifestName) {
    if (!project_flag) return std::nullopt;
    if (path.back() != '/') path.push_back('/');
    path += kManifestName;
  }
  // Checked again because the base has not been checked before and joining can pass the limit.
  if (path.size() > kMaxArgumentBytes || !is_clean_text(path)) return std::nullopt;
  return ProjectDestination{std::move(path)};
}

}  // namespace zoq::desktop
