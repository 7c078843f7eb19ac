// Body of the `platform` module's native path picker: one file or folder
// chosen in a dialog owned by the calling window, for the six purposes of the
// page, answered as its path text or null when the dialog was closed. The
// call waits for the dialog's reply without holding a command worker. Every
// failure is a `platform` command error, never logged.
#pragma once

#include <optional>
#include <string_view>

#include "commands/dispatcher.hpp"
#include "commands/pick_kind.hpp"
#include "platform/calling_window.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kSelectManifestFile = "Select the extensionless file named zoqProject";
inline constexpr std::string_view kSelectedPathNotUnicode = "Selected path is not Unicode";

// The dialog a kind opens: its title, mode and filter.
DialogRequest pick_dialog_request(PickKind kind);

// The answer of the dialog for `kind` (nullopt: the request was dropped): the
// path text, null for a cancel, or the platform error for a dropped request,
// a location without a local path, a manifest of another name or a path that
// is not UTF-8.
CommandReply pick_answer(PickKind kind, std::optional<DialogAnswer> answer);

CommandReply pick_native_path_command(CommandCall& call);

}  // namespace zoq::desktop
