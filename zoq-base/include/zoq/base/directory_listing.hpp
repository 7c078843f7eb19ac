// Listing a directory's entries, each with its type as the directory states
// it (a link is a link, never followed).
//
// A failed read of the directory ends the listing with the error: the C
// library cannot step past an entry it failed to read, so no caller may
// mistake a partial listing for the whole one.
//
// Blocking; run on the blocking pool. One reader belongs to one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zoq/base/file_status.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

struct DirectoryEntry {
  std::string name;  // a single component, never "." or ".."
  FileType type;     // of the entry itself (Link for a symbolic link)
};

class DirectoryReader {
 public:
  static std::expected<DirectoryReader, IoError> open(const std::filesystem::path& directory);
  DirectoryReader(DirectoryReader&&) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) noexcept;
  ~DirectoryReader();

  // The next entry, nothing at the end, or the read error (after which the
  // reader yields nothing more).
  std::expected<std::optional<DirectoryEntry>, IoError> next();

 private:
  struct State;
  explicit DirectoryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Every entry of `directory`, in the order the directory gives them.
std::expected<std::vector<DirectoryEntry>, IoError> list_directory(const std::filesystem::path& directory);

}  // namespace zoq
