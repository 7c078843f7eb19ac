/*
 * Refuses to go on while a process runs from, or works in, an installation tree, using a process
 * list from the system or from an enumerator the caller supplies.
 */
#include "zoq/core/maintenance/process_check.hpp"

#include <fmt/format.h>

#include "zoq/core/maintenance/path_within.hpp"

namespace zoq::core::maintenance {

ProcessEnumerator system_process_enumerator() {
  return [] { return snapshot_processes(); };
}

std::expected<void, RemovalError> check_engine_processes_closed(const std::filesystem::path& tree,
                                                                const ProcessEnumerator& processes) {
  const std::vector<ProcessEntry> snapshot = processes();
  // A true list would hold at least the calling process, so an empty one counts as a failed
  // enumeration and not as nothing running.
  if (snapshot.empty()) return std::unexpected(RemovalError::blocked("process enumeration unavailable"));
  for (const ProcessEntry& process : snapshot) {
    const bool inside = (process.executable && is_path_within(*process.executable, tree)) ||
                        (process.working_directory && is_path_within(*process.working_directory, tree));
    if (inside) {
      return std::unexpected(
          RemovalError::blocked(fmt::format("process {} is using the installation; close it first", process.pid)));
    }
    // Without an executable path the process cannot be placed. It blocks just when its name starts
    // with zoq in any letter case, so ZOQEditor.exe is refused while other unknown processes are
    // let through.
    if (!process.executable) {
      std::string name = process.name;
      for (char& c : name)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (name.starts_with("zoq")) {
        return std::unexpected(
            RemovalError::blocked(fmt::format("cannot determine location of ZOQ process {}", process.pid)));
      }
    }
  }
  return {};
}

std::expected<void, RemovalError> check_engine_processes_closed(const std::filesystem::path& tree) {
  return check_engine_processes_closed(tree, system_process_enumerator());
}

}  // namespace zoq::core::maintenance
