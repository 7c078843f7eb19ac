// StreamFile: one open regular file for streamed reads and writes (archives,
// downloads), and the few whole-file steps around it (delete, rename into
// place).
//
// Every open is close-on-exec and non-blocking, and the descriptor is checked
// with fstat before use: a FIFO, socket or device planted at the name fails
// at once with an InvalidInput error "not a regular file" instead of hanging
// the thread. Opens that do not follow say so; a final link then fails with
// ELOOP. Writes loop over short writes and EINTR.
//
// Blocking; run on the blocking pool. A StreamFile is owned by one thread at a
// time; closing it (destroying it) closes the descriptor.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string_view>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

enum class StreamOpen {
  Read,            // read only, final link not followed
  ReadFollowing,   // read only, links followed (a mirror's files)
  WriteExisting,   // write, the file must exist, not followed
  AppendExisting,  // append, the file must exist, not followed
  CreateTruncate,  // write, created (0600) or emptied, not followed
};

class StreamFile {
 public:
  StreamFile() = default;

  static std::expected<StreamFile, IoError> open(const std::filesystem::path& path, StreamOpen how);

  bool is_open() const { return fd_.is_open(); }
  // The length from the open descriptor.
  std::expected<std::uint64_t, IoError> size() const;
  // Up to buffer.size() bytes at the current position; 0 at the end.
  std::expected<std::size_t, IoError> read(std::span<char> buffer);
  // Up to buffer.size() bytes at `offset`, leaving the position alone.
  std::expected<std::size_t, IoError> read_at(std::span<char> buffer, std::uint64_t offset);
  std::expected<void, IoError> seek(std::uint64_t offset);
  std::expected<void, IoError> write_all(std::string_view bytes);
  // Flushes content and metadata to disk (fsync).
  std::expected<void, IoError> sync();
  // Sets the last-write time to now, leaving the access time (futimens).
  std::expected<void, IoError> set_modified_now();
  // Closes now, reporting a close failure (a delayed write error).
  std::expected<void, IoError> close();
  // A close-on-exec copy of the descriptor for a reader library that takes
  // one over (it shares the file offset, so reads here use read_at).
  std::expected<FileDescriptor, IoError> duplicate() const;

 private:
  explicit StreamFile(FileDescriptor fd) : fd_(std::move(fd)) {}
  FileDescriptor fd_;
};

// Renames `from` over `to` (replacing a file there), then flushes the
// directory of `to` so the new name survives a crash. Fails only before the
// rename; the flush after it is best effort.
std::expected<void, IoError> rename_replacing_synced(const std::filesystem::path& from, const std::filesystem::path& to);

}  // namespace zoq
