/*
 * Every push form funnels into one private push that numbers, queues and wakes, and take empties
 * the queue in one step. The resolver and channel tie messages to their own lifetime, so
 * destroying one settles what the page still waits for.
 */
#include "bridge/outbox.hpp"

#include <utility>

#include "commands/command_reply.hpp"

namespace zoq::desktop::bridge {

bool Outbox::push(OutgoingMessage message, std::uint64_t* next_index) {
  bool was_empty = false;
  {
    std::lock_guard lock(mutex_);
    if (closed_) return false;
    // Numbered after the closed check, so a refused frame uses up no index.
    if (next_index != nullptr) message.index = (*next_index)++;
    was_empty = queue_.empty();
    queue_.push_back(std::move(message));
  }
  // Three pushes before a take wake once; the first push after it wakes again.
  if (was_empty && wake_) wake_();
  return true;
}

bool Outbox::push_answer(std::uint64_t call_id, bool ok, std::string payload) {
  return push({OutgoingMessage::Kind::answer, call_id, 0, ok, std::move(payload)}, nullptr);
}

bool Outbox::push_frame(std::uint64_t channel_id, std::uint64_t& next_index, std::string payload) {
  return push({OutgoingMessage::Kind::frame, channel_id, 0, true, std::move(payload)}, &next_index);
}

bool Outbox::push_end(std::uint64_t channel_id, std::uint64_t index) {
  return push({OutgoingMessage::Kind::end, channel_id, index, true, {}}, nullptr);
}

std::deque<OutgoingMessage> Outbox::take() {
  std::lock_guard lock(mutex_);
  return std::exchange(queue_, {});
}

void Outbox::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

OutboxResolver::~OutboxResolver() {
  if (!answered_) outbox_->push_answer(call_id_, false, plain_json_string(kDroppedCallText));
}

void OutboxResolver::answer(bool ok, std::string json) {
  if (answered_) return;
  answered_ = true;
  outbox_->push_answer(call_id_, ok, std::move(json));
}

// After frames 0, 1 and 2 the marker carries 3; with no frame sent it carries 0, which the page's
// script treats as already complete.
OutboxChannel::~OutboxChannel() {
  // The end marker carries the index after the last frame.
  outbox_->push_end(channel_id_, next_index_);
}

bool OutboxChannel::send(std::string json) { return outbox_->push_frame(channel_id_, next_index_, std::move(json)); }

}  // namespace zoq::desktop::bridge
