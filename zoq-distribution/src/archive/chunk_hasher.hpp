// SHA-256 of a long stream computed on a helper thread a few chunks behind
// the caller, who reads (and writes) the next chunks meanwhile: hashing a
// large archive or file then costs about the slower of the two instead of
// their sum. The chunks reach the digest whole and in order, so the digest
// is the one a single pass would compute.
//
// Memory: kSlots chunk buffers, fixed for the whole stream. One object
// belongs to one calling thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "tuf/crypto.hpp"

namespace zoq::distribution {

class ChunkHasher {
 public:
  static constexpr std::size_t kSlots = 8;

  explicit ChunkHasher(std::size_t chunk_size);
  ChunkHasher(const ChunkHasher&) = delete;
  ChunkHasher& operator=(const ChunkHasher&) = delete;
  // Stops the helper without hashing what is still queued.
  ~ChunkHasher();

  // The next buffer to fill, once the helper has finished with it.
  std::span<char> buffer();
  // Queues the first `size` bytes of the last buffer() for hashing.
  void hash(std::size_t size);
  // Waits for every queued chunk; the lowercase hexadecimal digest.
  std::string finish_hex();

 private:
  void run();
  void stop();

  std::vector<std::vector<char>> slots_;
  std::size_t sizes_[kSlots] = {};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t queued_ = 0;  // chunks handed over so far
  std::size_t hashed_ = 0;  // chunks the helper has finished
  bool closing_ = false;
  bool abandoned_ = false;
  std::optional<tuf::Digest> digest_;
  std::thread helper_;
};

}  // namespace zoq::distribution
