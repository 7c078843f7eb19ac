#include "zoq/base/process_snapshot.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <charconv>
#include <string>
#include <string_view>

#include "zoq/base/file_descriptor.hpp"

namespace zoq {
namespace {

std::optional<std::filesystem::path> read_link_at(int directory_fd, const char* name) {
  std::string target(4096, '\0');
  while (true) {
    const ssize_t length = ::readlinkat(directory_fd, name, target.data(), target.size());
    if (length < 0) return std::nullopt;
    if (static_cast<std::size_t>(length) < target.size()) {
      target.resize(static_cast<std::size_t>(length));
      break;
    }
    target.resize(target.size() * 2);
  }
  constexpr std::string_view kDeleted = " (deleted)";
  if (target.size() > kDeleted.size() && target.ends_with(kDeleted)) target.resize(target.size() - kDeleted.size());
  return std::filesystem::path(std::move(target));
}

std::optional<std::string> read_comm(int directory_fd) {
  const int fd = ::openat(directory_fd, "comm", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  FileDescriptor owned(fd);
  char buffer[256];
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  if (length < 0) return std::nullopt;
  std::string name(buffer, static_cast<std::size_t>(length));
  if (!name.empty() && name.back() == '\n') name.pop_back();
  return name;
}

// The kernel's PF_EXITING task flag: the process is inside its exit.
constexpr unsigned long kExitingFlag = 0x4;

// A task (the process's leader, or one thread under "task") has ended once
// it is inside its exit (it has already given up its image and its
// directories, and runs nothing again), a zombie, or gone.
bool has_ended(int directory_fd) {
  const int fd = ::openat(directory_fd, "stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return true;
  FileDescriptor owned(fd);
  char buffer[512];
  const ssize_t length = ::read(fd, buffer, sizeof buffer);
  if (length <= 0) return true;
  // "pid (comm) S ppid pgrp session tty_nr tpgid flags ...", split past the
  // last ')' since comm may hold one.
  const std::string_view stat(buffer, static_cast<std::size_t>(length));
  const std::size_t close = stat.rfind(')');
  if (close == std::string_view::npos || close + 2 >= stat.size()) return false;
  std::string_view rest = stat.substr(close + 2);
  std::array<std::string_view, 7> fields;
  for (std::string_view& field : fields) {
    const std::size_t space = rest.find(' ');
    field = rest.substr(0, space);
    rest = space == std::string_view::npos ? std::string_view() : rest.substr(space + 1);
  }
  if (fields[0] == "Z" || fields[0] == "X") return true;
  unsigned long flags = 0;
  if (std::from_chars(fields[6].data(), fields[6].data() + fields[6].size(), flags).ec != std::errc()) return false;
  return (flags & kExitingFlag) != 0;
}

// Reads the links through the process's leader, or, once the leader has
// ended (a main thread that left through pthread_exit), through a thread
// that still lives: the process has ended only when none does. Each task is
// checked after its links are read, so one that ended meanwhile gives none.
bool read_locations(int process_fd, ProcessEntry& entry) {
  entry.executable = read_link_at(process_fd, "exe");
  entry.working_directory = read_link_at(process_fd, "cwd");
  if (!has_ended(process_fd)) return true;
  const int tasks_fd = ::openat(process_fd, "task", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (tasks_fd < 0) return false;
  DIR* tasks = ::fdopendir(tasks_fd);
  if (tasks == nullptr) {
    ::close(tasks_fd);
    return false;
  }
  bool lives = false;
  while (dirent* task = ::readdir(tasks)) {
    if (task->d_name[0] == '.' || task->d_name == std::to_string(entry.pid)) continue;
    const int fd = ::openat(tasks_fd, task->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    FileDescriptor thread(fd);
    entry.executable = read_link_at(fd, "exe");
    entry.working_directory = read_link_at(fd, "cwd");
    if (has_ended(fd)) continue;
    lives = true;
    break;
  }
  ::closedir(tasks);
  return lives;
}

}  // namespace

std::vector<ProcessEntry> snapshot_processes(const std::filesystem::path& proc_root) {
  std::vector<ProcessEntry> processes;
  DIR* listing = ::opendir(proc_root.c_str());
  if (listing == nullptr) return processes;
  while (dirent* entry = ::readdir(listing)) {
    const std::string_view name(entry->d_name);
    std::uint32_t pid = 0;
    const auto parsed = std::from_chars(name.data(), name.data() + name.size(), pid);
    if (parsed.ec != std::errc() || parsed.ptr != name.data() + name.size()) continue;
    const int fd = ::openat(::dirfd(listing), entry->d_name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) continue;
    FileDescriptor process(fd);
    auto comm = read_comm(fd);
    if (!comm) continue;
    ProcessEntry listed{pid, std::move(*comm), std::nullopt, std::nullopt};
    // Ended, or ended while the links were read: left out, not listed as a
    // running process without them.
    if (!read_locations(fd, listed)) continue;
    processes.push_back(std::move(listed));
  }
  ::closedir(listing);
  return processes;
}

}  // namespace zoq
