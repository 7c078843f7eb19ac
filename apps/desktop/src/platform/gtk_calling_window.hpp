// The shell's CallingWindow: native dialogs as GtkFileChooserNative, created
// and shown on the GTK main context (a request from a worker thread is posted
// to it) and transient for the window once that is realised.
#pragma once

#include <gtk/gtk.h>

#include "platform/calling_window.hpp"

namespace zoq::desktop {

class GtkCallingWindow final : public CallingWindow {
 public:
  // `window` may be null: dialogs then have no owner. It must outlive every
  // dialog shown for it (window "main" lives as long as the application).
  explicit GtkCallingWindow(GtkWindow* window) : window_(window) {}
  void show_dialog(DialogRequest request, DialogReply reply) override;

 private:
  GtkWindow* window_;
};

}  // namespace zoq::desktop
