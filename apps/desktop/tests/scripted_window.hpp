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
  void show_dialog(DialogRequest request, std::promise<DialogAnswer> answer) override {
    std::lock_guard lock(mutex_);
    requests.push_back(request);
    switch (answer_) {
      case Answer::cancel: answer.set_value(std::nullopt); break;
      case Answer::drop: break;  // the promise goes unset
      case Answer::no_local_path: answer.set_value(PickedLocation{}); break;
      case Answer::path: answer.set_value(PickedLocation{path_}); break;
      case Answer::hold: held_ = std::move(answer); break;
    }
    shown_.notify_all();
  }
  // Waits until a held dialog is showing, then answers it.
  void wait_until_held() {
    std::unique_lock lock(mutex_);
    shown_.wait_for(lock, std::chrono::seconds(30), [&] { return held_.has_value(); });
  }
  void answer_held(DialogAnswer answer) {
    std::lock_guard lock(mutex_);
    if (held_) held_->set_value(std::move(answer));
    held_.reset();
  }
  std::vector<DialogRequest> requests;

 private:
  std::mutex mutex_;
  std::condition_variable shown_;
  Answer answer_ = Answer::cancel;
  std::string path_;
  std::optional<std::promise<DialogAnswer>> held_;
};

}  // namespace zoq::desktop::testing
