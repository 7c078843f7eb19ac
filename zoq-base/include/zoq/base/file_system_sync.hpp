// Flushing a whole file system at once: a stage of thousands of new files is
// made durable with one syncfs after its files are written instead of one
// journal commit per file. The caller still flushes the stage's directories,
// renames it and flushes the parent, in that order, after this returns.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <thread>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

// Writes every dirty file and directory of the file system holding the
// directory `inside` to disk (syncfs). A write-back error since the file
// system was last synced, or a missing or non-directory `inside`, fails it.
std::expected<void, IoError> sync_file_system(const std::filesystem::path& inside);

// The same flush, opened before the files it must cover are written: syncfs
// reports the write-back errors recorded since its descriptor was opened, so
// a file whose write-back started early and failed before a later open would
// go unreported. Each run() reports the errors since the previous one.
class FileSystemFlush {
 public:
  // `inside` must be a directory of the file system to flush.
  static std::expected<FileSystemFlush, IoError> open(const std::filesystem::path& inside);
  std::expected<void, IoError> run() const;

 private:
  explicit FileSystemFlush(FileDescriptor directory) : directory_(std::move(directory)) {}
  FileDescriptor directory_;
};

// One run() of a flush on a helper thread, so that the caller can go on
// reading what it wrote while it goes to disk. The flush must outlive this;
// the destructor waits for the run.
class BackgroundFlush {
 public:
  explicit BackgroundFlush(const FileSystemFlush& flush);
  BackgroundFlush(const BackgroundFlush&) = delete;
  BackgroundFlush& operator=(const BackgroundFlush&) = delete;
  ~BackgroundFlush();
  // Waits for the run and gives its result (once).
  std::expected<void, IoError> wait();

 private:
  const FileSystemFlush& flush_;
  std::optional<std::expected<void, IoError>> result_;
  std::thread helper_;
};

}  // namespace zoq
