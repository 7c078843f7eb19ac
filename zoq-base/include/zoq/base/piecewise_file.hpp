// Atomic replacement of a file written in pieces, telling which step failed:
// writers whose errors differ by step (a failed write of the serialised
// content is the serialiser's failure, creating, flushing and renaming are
// I/O) need to know. The temporary file is ".tmp" and six random letters and
// digits beside the target, as for atomic_file.hpp, and it never outlives a
// failure.
//
// Blocking; run on the blocking pool.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string_view>

#include "zoq/base/io_error.hpp"

namespace zoq {

struct PiecewiseWriteFailure {
  std::optional<std::size_t> piece;  // the index of the piece whose write failed; none for the other steps
  IoError error;
};

// Creates the temporary file, writes `pieces` in order, flushes it, calls
// `before_rename` (when given), renames it over `target` and flushes the
// directory. Everything that can fail comes before the rename (the directory
// is opened first): an error leaves the target as it was, and once renamed
// the write has succeeded, a failed flush of the directory included.
std::expected<void, PiecewiseWriteFailure> replace_file_in_pieces(const std::filesystem::path& target,
                                                                  std::span<const std::string_view> pieces,
                                                                  const std::function<void()>& before_rename = {});

}  // namespace zoq
