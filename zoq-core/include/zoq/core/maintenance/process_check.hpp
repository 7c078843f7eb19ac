// The running-process check of removal: no process of the machine may have
// its executable or its working directory inside a tree that is about to be
// moved or deleted. The leases only cover tools this launcher started; this
// check sees every process the system lets this user see.
//
// Blocking; callers run it on the blocking pool while they hold the
// installation-transactions lock and the exclusive lease.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <vector>

#include "zoq/base/process_snapshot.hpp"
#include "zoq/core/removal_error.hpp"

namespace zoq::core::maintenance {

// A fresh snapshot of every running process. A seam so that tests can show
// what no real machine produces (an empty list, an unreadable ZOQ process);
// everything else uses the /proc snapshot.
using ProcessEnumerator = std::function<std::vector<ProcessEntry>()>;
ProcessEnumerator system_process_enumerator();

// Success, or Blocked with "process enumeration unavailable", "process {} is
// using the installation; close it first" or "cannot determine location of
// ZOQ process {}". The first offending process decides.
std::expected<void, RemovalError> check_engine_processes_closed(const std::filesystem::path& tree,
                                                                const ProcessEnumerator& processes);
std::expected<void, RemovalError> check_engine_processes_closed(const std::filesystem::path& tree);

}  // namespace zoq::core::maintenance
