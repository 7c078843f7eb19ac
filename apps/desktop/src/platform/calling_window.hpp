// CallingWindow: the window whose page sent a command, as the commands that
// need it (the native pickers) see it: a dialog owned by that window whose
// one answer arrives through a one-shot channel.
//
// The shell's implementation shows `GtkFileChooserNative` on the GTK main
// thread; tests answer through their own implementation. The command does not
// wait: the reply hands the answer on when it comes. A dialog facility that
// drops the request without answering (a dialog finalised without a
// response) destroys the reply unsent, which the command reads as a closed
// channel, so its call and operation still end.
//
// Threading: `show_dialog` may be called from any thread; the reply is sent
// on whichever thread the facility answers on.
#pragma once

#include <functional>
#include <future>
#include <optional>
#include <string>
#include <utility>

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

// The one-shot channel of a dialog's answer: move-only, the first `send`
// counts, and a reply dropped unsent delivers nullopt (the closed channel).
class DialogReply {
 public:
  using Receiver = std::move_only_function<void(std::optional<DialogAnswer>)>;
  explicit DialogReply(Receiver receiver) : receiver_(std::move(receiver)) {}
  DialogReply(DialogReply&& other) noexcept : receiver_(std::exchange(other.receiver_, nullptr)) {}
  DialogReply& operator=(DialogReply&& other) noexcept {
    if (this != &other) {
      close();
      receiver_ = std::exchange(other.receiver_, nullptr);
    }
    return *this;
  }
  DialogReply(const DialogReply&) = delete;
  DialogReply& operator=(const DialogReply&) = delete;
  ~DialogReply() { close(); }

  void send(DialogAnswer answer) {
    if (auto receiver = std::exchange(receiver_, nullptr)) receiver(std::move(answer));
  }
  // A reply that sets `promise`; dropped unsent, the promise is broken.
  static DialogReply into(std::promise<DialogAnswer> promise) {
    return DialogReply([promise = std::move(promise)](std::optional<DialogAnswer> answer) mutable {
      if (answer) promise.set_value(std::move(*answer));
    });
  }

 private:
  void close() {
    if (auto receiver = std::exchange(receiver_, nullptr)) {
      try {
        receiver(std::nullopt);
      } catch (...) {
      }
    }
  }
  Receiver receiver_;
};

class CallingWindow {
 public:
  virtual ~CallingWindow() = default;
  virtual void show_dialog(DialogRequest request, DialogReply reply) = 0;
};

}  // namespace zoq::desktop
