// A snapshot of the machine's running processes, read from /proc: the id, the
// name (/proc/<pid>/comm) and, where the system lets this user read them, the
// executable and the current working directory (" (deleted)" stripped). An
// unreadable link (another user's process, a kernel thread) is unknown, never
// an error. A process that has ended is left out: a zombie, one already
// inside its exit (which has given up its executable and directories before
// it turns into a zombie), and one that ends during the scan. A process ends
// with its last thread: one whose main thread has ended while another runs
// on is listed, with the links of that thread.
// A missing or unreadable /proc gives an empty snapshot.
//
// Blocking; safe from any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zoq {

struct ProcessEntry {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::filesystem::path> executable;
  std::optional<std::filesystem::path> working_directory;
};

// Every process under `proc_root` (normally "/proc"), in directory order.
std::vector<ProcessEntry> snapshot_processes(const std::filesystem::path& proc_root = "/proc");

}  // namespace zoq
