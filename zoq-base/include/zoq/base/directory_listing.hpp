// Listing a directory's entries, each with its type as the directory states
// it (a link is a link, never followed). Where the file system leaves the
// type unknown, the entry is examined.
//
// A failed read of the directory ends the listing with the error: the C
// library cannot step past an entry it failed to read, so no caller may
// mistake a partial listing for the whole one. An entry that cannot be
// examined is an error of its own, after which the listing goes on; one
// that vanished before its examination is skipped, or reported as such an
// error to a caller that bounds the entries it reads.
//
// Blocking; run on the blocking pool. One reader belongs to one thread.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/base/file_status.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

struct DirectoryEntry {
  std::string name;  // a single component, never "." or ".."
  FileType type;     // of the entry itself (Link for a symbolic link)
};

// What the reader makes of an entry removed between the listing and its
// examination.
enum class VanishedEntry {
  Skip,    // passed over, as if never listed
  Report,  // its NotFound error, after which the listing goes on: every
           // entry read is one result, so a bound on the results bounds the reads
};

class DirectoryReader {
 public:
  static std::expected<DirectoryReader, IoError> open(const std::filesystem::path& directory,
                                                      VanishedEntry vanished = VanishedEntry::Skip);
  DirectoryReader(DirectoryReader&&) noexcept;
  DirectoryReader& operator=(DirectoryReader&&) noexcept;
  ~DirectoryReader();

  // The next entry, nothing at the end, or an error: of the directory's read
  // (after which the reader yields nothing more), or of the examination of
  // one entry (after which it goes on with the next).
  std::expected<std::optional<DirectoryEntry>, IoError> next();

  // True once the directory's read has ended or failed: an error `next` gave
  // then was the directory's, not one entry's.
  bool ended() const;

 private:
  struct State;
  explicit DirectoryReader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Asked of every entry read, with its name, before its type is taken from
// the directory (zoq/base/test_point.hpp): true has it examined as on a file
// system that leaves entry types unknown.
inline constexpr std::string_view kEntryTypeUnknownPoint = "directory.entry-type-unknown";
// Asked before each entry is read (each `next` while the listing is open),
// with the directory's path as it was opened: true has the read fail (EIO),
// as on a failing disk.
inline constexpr std::string_view kDirectoryReadFailsPoint = "directory.read-fails";

// Every entry of `directory`, in the order the directory gives them.
std::expected<std::vector<DirectoryEntry>, IoError> list_directory(const std::filesystem::path& directory);

}  // namespace zoq
