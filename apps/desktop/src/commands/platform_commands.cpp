/*
 * Shows a native file or folder dialog over the calling window and turns the user's choice into a
 * reply. The command builds the request from the kind, gives the window a callback and returns
 * deferred. The callback later finishes the call, judging the chosen path by the same kind.
 */
#include "commands/platform_commands.hpp"

#include "zoq/base/utf8.hpp"

namespace zoq::desktop {

namespace {

// The last component by bytes: everything after the last "/".
std::string_view last_component(std::string_view path) {
  // "/a/b/zoqProject" gives "zoqProject", and a path ending in a slash gives an empty view. The
  // result points into `path`.
  const std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

DialogRequest pick_dialog_request(PickKind kind) {
  const PickDialog dialog = pick_dialog(kind);
  DialogRequest request;
  request.title = std::string(dialog.title);
  request.folder = dialog.folder;
  if (dialog.filter_name) request.filter_name = std::string(*dialog.filter_name);
  // "json" becomes "*.json".
  if (dialog.filter_extension) request.filter_pattern = "*." + std::string(*dialog.filter_extension);
  return request;
}

CommandReply pick_answer(PickKind kind, std::optional<DialogAnswer> answer) {
  // The checks go from the outside in, and each dereference below relies on the one before it.
  if (!answer) return platform_command_error(ChannelClosedError().display());
  const DialogAnswer& chosen = *answer;
  if (!chosen) return CommandReply::null();
  if (!chosen->path) return dialog_path_error_to_platform_error(DialogPathError());
  const std::string& path = *chosen->path;
  // The comparison is exact, so "zoqProject.json" is refused.
  if (kind == PickKind::project_manifest && last_component(path) != "zoqProject")
    return platform_command_error(std::string(kSelectManifestFile));
  // The reply is JSON, and nlohmann's default dump throws on bytes that are not UTF-8.
  if (!is_valid_utf8(path)) return platform_command_error(std::string(kSelectedPathNotUnicode));
  return nlohmann::ordered_json(path);
}

CommandReply pick_native_path_command(CommandCall& call) {
  if (!call.window)
    return ShellFailure{invalid_args_text("window", call.name, "the calling webview is not a window")};
  const PickKind kind = pick_kind_from(call.args.choice("kind"));
  call.window->show_dialog(pick_dialog_request(kind),
                           DialogReply([answer = call.answer, kind](std::optional<DialogAnswer> chosen) {
                             answer.finish_with([&] { return pick_answer(kind, std::move(chosen)); });
                           }));
  return CommandReply::deferred();
}

}  // namespace zoq::desktop
