// The dialog seam of the desktop tests: records each request and answers it
// as scripted, or holds it open until the test answers.
#pragma once

#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/calling_window.hpp"

namespace zoq::desktop::testing {

class ScriptedWindow final : public CallingWindow {
 public:
  enum class Answer { cancel, drop, no_local_path, path, hold };
  void script(Answer answer, std::string path = {}) {
    std::lock_guard lock(mutex_);
    answer_ = answer;
    path_ = std::move(path);
  }
  void show_dialog(DialogRequest request, DialogReply answer) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    switch (answer_) {
      case Answer::cancel: answer.send(std::nullopt); break;
      case Answer::drop: break;  // the reply goes unsent
      case Answer::no_local_path: answer.send(PickedLocation{}); break;
      case Answer::path: answer.send(PickedLocation{path_}); break;
      case Answer::hold: held_.push_back(std::move(answer)); break;
    }
    shown_.notify_all();
  }
  // Waits until `count` held dialogs are showing.
  void wait_until_held(std::size_t count = 1) {
    std::unique_lock lock(mutex_);
    shown_.wait_for(lock, std::chrono::seconds(30), [&] { return held_.size() >= count; });
  }
  // Answers every held dialog (a dialog answers outside the lock, as GTK's
  // main thread would).
  void answer_held(DialogAnswer answer) {
    std::vector<DialogReply> taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::move(held_);
      held_.clear();
    }
    for (DialogReply& reply : taken) reply.send(answer);
  }
  // Finalises every held dialog without a response.
  void drop_held() {
    std::vector<DialogReply> taken;
    {
      std::lock_guard lock(mutex_);
      taken = std::move(held_);
      held_.clear();
    }
  }
  std::vector<DialogRequest> requests;

 private:
  std::mutex mutex_;
  std::condition_variable shown_;
  Answer answer_ = Answer::cancel;
  std::string path_;
  std::vector<DialogReply> held_;
};

}  // namespace zoq::desktop::testing
