// Flushing a whole file system at once: a stage of thousands of new files is
// made durable with one syncfs after its files are written instead of one
// journal commit per file. The caller still flushes the stage's directories,
// renames it and flushes the parent, in that order, after this returns.
//
// Blocking; run on the blocking pool. Safe from any thread.
#pragma once

#include <expected>
#include <filesystem>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Writes every dirty file and directory of the file system holding the
// directory `inside` to disk (syncfs). A write-back error since the file
// system was last synced, or a missing or non-directory `inside`, fails it.
std::expected<void, IoError> sync_file_system(const std::filesystem::path& inside);

}  // namespace zoq
