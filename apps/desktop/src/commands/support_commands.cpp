#include "commands/support_commands.hpp"

#include <optional>

#include <asio/post.hpp>

#include "commands/command_frame.hpp"
#include "platform/calling_window.hpp"
#include "zoq/core/support_report.hpp"

namespace zoq::desktop {

namespace {

nlohmann::ordered_json support_export_to_json(const core::SupportExport& written) {
  nlohmann::ordered_json j;
  j["path"] = written.path.string();
  j["bytes"] = written.bytes;
  return j;
}

// After the dialog: on a command worker, never the thread that answered it.
// The report is read and the file written on the blocking pool, and the call
// answered from there.
CommandReply export_into(const DeferredAnswer& call_answer, std::shared_ptr<const core::ApplicationState> application,
                         std::optional<DialogAnswer> answer) {
  if (!answer) return channel_recv_error_to_command_error(ChannelClosedError());
  const DialogAnswer& chosen = *answer;
  if (!chosen) return CommandReply::null();
  if (!chosen->path) return dialog_path_error_to_command_error(DialogPathError());

  then_after_blocking(
      call_answer,
      [folder = std::filesystem::path(*chosen->path), application = std::move(application)] {
        // Gathered only now, so the file shows the state at the moment of choosing.
        return core::write_support_export(core::build_support_report(*application), folder);
      },
      [](auto written) -> CommandReply {
        if (!written) return support_error_to_command_error(core::SupportError(std::move(written).error()));
        if (!*written) return support_error_to_command_error(std::move(*written).error());
        return support_export_to_json(**written);
      });
  return CommandReply::deferred();
}

// The dialog stays open as long as the user likes; no worker waits for it.
CommandReply export_into_picked_folder(CommandCall& call) {
  DialogRequest request;
  request.title = kSupportFolderTitle;
  request.folder = true;
  call.window->show_dialog(
      std::move(request),
      DialogReply([answer = call.answer, application = call.application](std::optional<DialogAnswer> chosen) {
        asio::post(answer.workers(), [answer, application, chosen = std::move(chosen)]() mutable {
          answer.finish_with([&] { return export_into(answer, application, std::move(chosen)); });
        });
      }));
  return CommandReply::deferred();
}

}  // namespace

CommandReply support_report_command(CommandCall& call) {
  // The database and the cache directory are read on the blocking pool.
  then_after_blocking(
      call.answer, [application = call.application] { return core::build_support_report(*application); },
      [](auto report) -> CommandReply {
        if (!report) return join_error_to_command_error(std::move(report).error());
        return CommandReply::json_text(core::serialize_support_report(*report));
      });
  return CommandReply::deferred();
}

CommandReply support_export_command(CommandCall& call) {
  if (!call.window)
    return ShellFailure{invalid_args_text("window", call.name, "the calling webview is not a window")};
  return with_deferred_operation(call, "Export support report", [&] { return export_into_picked_folder(call); });
}

}  // namespace zoq::desktop
