// The file inventory of a release during validation: every file path under
// its ASCII-folded form with its owning component, and the two directory
// rules over the whole set (case-colliding directory spellings, a file where
// another file needs a directory).
//
// A manifest near its size limit holds hundreds of thousands of paths of up
// to 1,024 bytes, so nothing here allocates per path or per directory: the
// paths are borrowed from the manifest, the ownership index is one flat
// open-addressed table, and the directory rules compare neighbours in one
// sorted order instead of materialising every directory. Memory stays
// proportional to the number of files, time to the path bytes (plus the sort).
//
// Internal to release validation; borrows the manifest, which must outlive
// the inventory. Not thread-safe; one validation owns one inventory.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

class FileInventory {
 public:
  struct Owner {
    std::uint32_t component = 0;  // index into the manifest's components
    const FileEntry* file = nullptr;
  };

  explicit FileInventory(std::size_t expected_files);

  // The hash that `insert` files a path under.
  static std::uint64_t hash_of(std::string_view path);
  // Requests the table memory that the path of `hash` will probe, so that a
  // caller entering many files can hash a few files ahead and not wait on it.
  void prefetch(std::uint64_t hash) const;
  // Enters `file` under its folded path; false when that folded path is
  // already owned (by this component or an earlier one). `hash` is
  // hash_of(file.path).
  bool insert(const FileEntry& file, std::uint32_t component, std::uint64_t hash);
  bool insert(const FileEntry& file, std::uint32_t component) { return insert(file, component, hash_of(file.path)); }
  // The owner of `path` compared folded, or null.
  const Owner* find(std::string_view path) const;

  struct DirectoryFindings {
    // Two entered paths spell one folded directory differently.
    bool case_colliding = false;
    // An entered file's folded path is a directory of another entered path.
    bool file_directory_conflict = false;
  };
  DirectoryFindings examine_directories() const;

 private:
  struct Entry {
    Owner owner;
    std::uint64_t hash = 0;
    // The first 16 bytes of the path under the directory order, taken while
    // the path is at hand rather than again from scattered memory.
    std::uint64_t high = 0;
    std::uint64_t low = 0;
    // Where the path's first capital letter is, or no_capital: the
    // directory rules need the path's own bytes only past it.
    std::uint32_t capital = 0;
  };

  std::size_t probe(std::string_view path, std::uint64_t hash) const;
  void grow();

  std::vector<Entry> entries_;
  std::vector<std::uint64_t> slots_;  // hash tag and entry index + 1; 0 is empty
};

}  // namespace zoq::distribution
