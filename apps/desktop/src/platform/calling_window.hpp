// CallingWindow: the window whose page sent a command, as the commands that
// need it (the native pickers) see it: a dialog owned by that window whose
// one answer arrives through a one-shot channel.
//
// The shell's implementation shows `GtkFileChooserNative` on the GTK main
// thread; tests answer through their own implementation. A dialog facility
// that drops the request without answering destroys the promise unset, which
// the waiting command reads as a closed channel.
//
// Threading: `show_dialog` may be called from any thread; the answer is set
// on whichever thread the facility answers on.
#pragma once

#include <future>
#include <optional>
#include <string>

namespace zoq::desktop {

struct DialogRequest {
  std::string title;
  bool folder = false;                        // a folder picker, else a file picker
  std::optional<std::string> filter_name;     // one named filter, if any
  std::optional<std::string> filter_pattern;  // its one pattern, e.g. "*.json"
};

// A picked location: its local path as raw bytes, or none when the location
// has no local path (a remote or non-file URI).
struct PickedLocation {
  std::optional<std::string> path;
};

// None: the dialog was closed without a choice.
using DialogAnswer = std::optional<PickedLocation>;

class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  virtual void show_dialog(DialogRequest request, std::promise<DialogAnswer> answer) = 0;
};

}  // namespace zoq::desktop
