// Installation leases: `engine-leases/<registry id>.lock` in the data
// directory, locked as a whole without waiting. A running tool's watcher holds
// its installation's lease shared; removal takes it exclusively, so neither
// starts while the other holds it. The file's content is never read or
// written, and lease files are never deleted (a new inode would let a second
// holder in). Blocking but short; safe from any thread.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>

#include "zoq/base/file_lock.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq::core::engine {

enum class LeaseMode { Shared, Exclusive };

inline constexpr const char* kEngineLeaseDirectory = "engine-leases";

// `data_dir`/engine-leases/<registry_id>.lock.
std::filesystem::path engine_lease_path(const std::filesystem::path& data_dir, std::int64_t registry_id);

// Creates the lease directory (0700, with parents) and returns the open lease
// file holding the lock in `mode`; the lease ends when the handle closes. A
// conflicting holder (in this or any other process) is the held-lock error at
// once, "Resource temporarily unavailable (os error 11)".
std::expected<LockFile, IoError> acquire_engine_lease(const std::filesystem::path& data_dir,
                                                      std::int64_t registry_id, LeaseMode mode);

}  // namespace zoq::core::engine
