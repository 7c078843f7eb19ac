// Outbox: the one FIFO of everything the back end sends to the page (answers,
// channel frames, channel end markers), filled from any thread and drained on
// the GTK main thread.
//
// One queue for all messages keeps every channel's frames in index order and
// puts a command's end marker before its answer (the dispatcher releases the
// command's sender before it answers). Frames are numbered under the queue's
// lock, so the numbering is the queue order. `wake` is called (outside the
// lock) whenever the queue turns non-empty; the GTK side then schedules one
// drain on the main thread.
//
// Also here: the Resolver, ProgressSender and ChannelOpener that the bridge
// hands to the dispatcher, all writing into one Outbox.
//
// Threading: all members are safe from any thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "commands/command_context.hpp"

namespace zoq::desktop::bridge {

struct OutgoingMessage {
  enum class Kind { answer, frame, end };
  Kind kind;
  std::uint64_t id;     // call id (answer) or channel id (frame, end)
  std::uint64_t index;  // frame index, or the index after the last frame (end)
  bool ok;              // answer only
  std::string payload;  // JSON text (answer, frame)
};

class Outbox {
 public:
  explicit Outbox(std::function<void()> wake) : wake_(std::move(wake)) {}

  // Each returns false once the outbox is closed (the page is gone).
  bool push_answer(std::uint64_t call_id, bool ok, std::string payload);
  // Numbers the frame with `next_index` (then increments it) under the lock.
  bool push_frame(std::uint64_t channel_id, std::uint64_t& next_index, std::string payload);
  bool push_end(std::uint64_t channel_id, std::uint64_t index);

  // Everything queued so far, in order.
  std::deque<OutgoingMessage> take();
  // Refuses later pushes and drops what is queued.
  void close();

 private:
  bool push(OutgoingMessage message, std::uint64_t* next_index);

  std::function<void()> wake_;
  std::mutex mutex_;
  std::deque<OutgoingMessage> queue_;
  bool closed_ = false;
};

// The answer path of one call; a call dropped unanswered (its task destroyed
// before it ran) still answers once, so the page's promise never hangs.
class OutboxResolver final : public Resolver {
 public:
  OutboxResolver(std::shared_ptr<Outbox> outbox, std::uint64_t call_id)
      : outbox_(std::move(outbox)), call_id_(call_id) {}
  ~OutboxResolver() override;
  void answer(bool ok, std::string json) override;

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t call_id_;
  bool answered_ = false;
};

class OutboxChannel final : public ProgressSender {
 public:
  OutboxChannel(std::shared_ptr<Outbox> outbox, std::uint64_t channel_id)
      : outbox_(std::move(outbox)), channel_id_(channel_id) {}
  ~OutboxChannel() override;  // sends the end marker
  using ProgressSender::send;
  bool send(std::string json) override;

 private:
  std::shared_ptr<Outbox> outbox_;
  std::uint64_t channel_id_;
  std::uint64_t next_index_ = 0;
};

class OutboxChannelOpener final : public ChannelOpener {
 public:
  explicit OutboxChannelOpener(std::shared_ptr<Outbox> outbox) : outbox_(std::move(outbox)) {}
  std::unique_ptr<ProgressSender> open(std::uint64_t channel_id) override {
    return std::make_unique<OutboxChannel>(outbox_, channel_id);
  }

 private:
  std::shared_ptr<Outbox> outbox_;
};

// The text of an answer for a call whose task ended without answering.
inline constexpr const char* kDroppedCallText = "command task ended without an answer";

}  // namespace zoq::desktop::bridge
