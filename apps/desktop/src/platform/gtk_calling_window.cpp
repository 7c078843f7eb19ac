#include "platform/gtk_calling_window.hpp"

#include <memory>

namespace zoq::desktop {

namespace {

struct PendingDialog {
  DialogRequest request;
  DialogReply reply;
  GtkWindow* owner = nullptr;
};

// Owned by the dialog object from when it is shown: a dialog finalised
// without a response frees it, and the unsent reply tells the command.
void free_pending(gpointer data) { delete static_cast<PendingDialog*>(data); }

void on_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  auto* pending = static_cast<PendingDialog*>(data);
  DialogAnswer answer;
  if (response == GTK_RESPONSE_ACCEPT) {
    PickedLocation location;
    if (GFile* file = gtk_file_chooser_get_file(GTK_FILE_CHOOSER(dialog))) {
      // The raw bytes: never converted through the file-name encoding.
      if (char* path = g_file_get_path(file)) {
        location.path = std::string(path);
        g_free(path);
      }
      g_object_unref(file);
    }
    answer = std::move(location);
  }
  pending->reply.send(std::move(answer));
  g_object_unref(dialog);
}

gboolean show_on_main(gpointer data) {
  auto* pending = new PendingDialog(std::move(*static_cast<PendingDialog*>(data)));
  GtkWindow* owner =
      pending->owner != nullptr && gtk_widget_get_realized(GTK_WIDGET(pending->owner)) ? pending->owner : nullptr;
  GtkFileChooserNative* dialog = gtk_file_chooser_native_new(
      pending->request.title.c_str(), owner,
      pending->request.folder ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN, nullptr,
      nullptr);
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), owner != nullptr);
  if (pending->request.filter_name && pending->request.filter_pattern) {
    GtkFileFilter* filter = gtk_file_filter_new();
    gtk_file_filter_set_name(filter, pending->request.filter_name->c_str());
    gtk_file_filter_add_pattern(filter, pending->request.filter_pattern->c_str());
    gtk_file_chooser_add_filter(GTK_FILE_CHOOSER(dialog), filter);
  }
  g_object_set_data_full(G_OBJECT(dialog), "zoq-pending-dialog", pending, free_pending);
  g_signal_connect(dialog, "response", G_CALLBACK(on_response), pending);
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  return G_SOURCE_REMOVE;
}

}  // namespace

void GtkCallingWindow::show_dialog(DialogRequest request, DialogReply reply) {
  // Freed after the call on the main loop, or unrun when the loop is gone.
  auto* pending = new PendingDialog{std::move(request), std::move(reply), window_};
  g_main_context_invoke_full(nullptr, G_PRIORITY_DEFAULT, show_on_main, pending, free_pending);
}

}  // namespace zoq::desktop
