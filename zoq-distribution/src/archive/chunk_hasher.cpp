/*
 * A ring of kSlots buffers carries chunks from the caller to one helper thread that feeds them to
 * the digest. buffer() lends the slot at queued_, hash() hands it over, and run() consumes the
 * slot at hashed_; the mutex guards both counters and the flags, and changed_ wakes either side.
 * finish_hex() drains the ring before it reads the digest, so it comes last.
 */
#include "chunk_hasher.hpp"

#include <string_view>
#include <system_error>

namespace zoq::distribution {

ChunkHasher::ChunkHasher(std::size_t chunk_size)
    : slots_(kSlots, std::vector<char>(chunk_size, '\0')), digest_(tuf::Digest::create("sha256")) {
  try {
    helper_ = std::thread([this] { run(); });
  } catch (const std::system_error&) {
    // No thread to spare: hash each chunk as it is queued instead.
  }
}

ChunkHasher::~ChunkHasher() {
  {
    const std::lock_guard lock(mutex_);
    abandoned_ = true;
  }
  stop();
}

void ChunkHasher::stop() {
  {
    const std::lock_guard lock(mutex_);
    closing_ = true;
  }
  changed_.notify_all();
  if (helper_.joinable()) helper_.join();
}

std::span<char> ChunkHasher::buffer() {
  std::unique_lock lock(mutex_);
  // With 10 chunks queued and 2 hashed, slot 10 % 8 = 2 still holds unread bytes, so the caller
  // waits.
  changed_.wait(lock, [this] { return queued_ - hashed_ < kSlots; });
  return slots_[queued_ % kSlots];
}

void ChunkHasher::hash(std::size_t size) {
  if (!helper_.joinable()) {
    digest_->update(std::string_view(slots_[queued_ % kSlots].data(), size));
    ++queued_;
    ++hashed_;
    return;
  }
  {
    const std::lock_guard lock(mutex_);
    sizes_[queued_ % kSlots] = size;
    ++queued_;
  }
  changed_.notify_all();
}

std::string ChunkHasher::finish_hex() {
  stop();
  return digest_->finish_hex();
}

void ChunkHasher::run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    changed_.wait(lock, [this] { return hashed_ < queued_ || closing_; });
    // closing_ alone lets the helper drain the queue first; abandoned_ drops it.
    if (abandoned_ || (hashed_ == queued_ && closing_)) return;
    const std::size_t slot = hashed_ % kSlots;
    lock.unlock();
    // The caller touches this slot again only after hashed_ has passed it.
    digest_->update(std::string_view(slots_[slot].data(), sizes_[slot]));
    lock.lock();
    ++hashed_;
    changed_.notify_all();
  }
}

}  // namespace zoq::distribution
