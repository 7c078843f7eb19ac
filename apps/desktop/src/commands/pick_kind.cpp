/*
 * Maps each kind of path picker to its wire name and to the text, mode and filter of its dialog.
 */
#include "commands/pick_kind.hpp"

namespace zoq::desktop {

const EnumSpec kPickKindSpec{"PickKind", kPickKindNames};

// The enumerator's value is the array index, so the names must keep the enum's order:
// `engine_directory` is 3 and reads the fourth name.
std::string_view pick_kind_name(PickKind kind) { return kPickKindNames[static_cast<std::size_t>(kind)]; }

PickDialog pick_dialog(PickKind kind) {
  switch (kind) {
    case PickKind::project_manifest: return {"Select zoqProject manifest", false, std::nullopt, std::nullopt};
    case PickKind::plugin_environment:
      return {"Select a local plugin environment index", false, std::nullopt, std::nullopt};
    case PickKind::project_directory: return {"Select project or discovery directory", true, std::nullopt, std::nullopt};
    case PickKind::engine_directory: return {"Select ZOQ engine directory", true, std::nullopt, std::nullopt};
    case PickKind::repository_directory: return {"Select signed repository directory", true, std::nullopt, std::nullopt};
    // The one kind with a filter. The extension is bare here; the request builder adds the "*." in
    // front.
    case PickKind::trusted_root:
      return {"Select independently provisioned TUF root", false, "JSON root metadata", "json"};
  }
  return {"", false, std::nullopt, std::nullopt};
}

}  // namespace zoq::desktop
