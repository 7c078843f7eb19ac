// PickKind: which native dialog `pick_native_path` opens, by the `kind`
// argument's wire name, with the dialog each kind selects.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "commands/argument_reader.hpp"

namespace zoq::desktop {

enum class PickKind {
  project_manifest,
  plugin_environment,
  project_directory,
  engine_directory,
  repository_directory,
  trusted_root,
};

inline constexpr std::array<std::string_view, 6> kPickKindNames = {
    "project_manifest", "plugin_environment", "project_directory",
    "engine_directory", "repository_directory", "trusted_root",
};

extern const EnumSpec kPickKindSpec;

struct PickDialog {
  std::string_view title;
  bool folder;                            // a folder dialog, else a file dialog
  std::optional<std::string_view> filter_name;  // one extension filter, if any
  std::optional<std::string_view> filter_extension;
};

std::string_view pick_kind_name(PickKind kind);
PickDialog pick_dialog(PickKind kind);
inline PickKind pick_kind_from(EnumChoice choice) { return static_cast<PickKind>(choice.index); }

}  // namespace zoq::desktop
