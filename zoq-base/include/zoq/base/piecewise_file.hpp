// Atomic replacement of a file that its writer writes straight into the
// temporary file, in as many writes as it likes: a serialiser needs no buffer
// for the whole content, and each step's failure is told apart (a failed
// write of the serialised content is the serialiser's failure; creating,
// flushing and renaming are I/O). The temporary file is ".tmp" and six random
// letters and digits beside the target, as for atomic_file.hpp, and it never
// outlives a failure.
//
// Blocking; run on the blocking pool. One PiecewiseFile belongs to one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

class PiecewiseFile {
 public:
  // Creates the temporary file beside `target`.
  static std::expected<PiecewiseFile, IoError> create(const std::filesystem::path& target);

  PiecewiseFile(PiecewiseFile&& other) noexcept;
  PiecewiseFile& operator=(PiecewiseFile&&) = delete;
  PiecewiseFile(const PiecewiseFile&) = delete;
  ~PiecewiseFile();

  // Appends `bytes` to the temporary file.
  std::expected<void, IoError> write(std::string_view bytes) const;

  // Flushes and closes the file, calls `before_rename` (when given), renames
  // it over the target and flushes the directory. Everything that can fail
  // comes before the rename (the directory is opened first): an error leaves
  // the target as it was and removes the temporary file, and once renamed
  // the write has succeeded, a failed flush of the directory included.
  std::expected<void, IoError> publish(const std::function<void()>& before_rename = {}) &&;

 private:
  PiecewiseFile(std::filesystem::path target, std::filesystem::path temporary, FileDescriptor file)
      : target_(std::move(target)), temporary_(std::move(temporary)), file_(std::move(file)) {}
  void discard();

  std::filesystem::path target_;
  std::filesystem::path temporary_;
  FileDescriptor file_;
};

}  // namespace zoq
