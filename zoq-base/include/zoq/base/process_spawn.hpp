// Starting a program as a detached child: an absolute executable, an argument
// vector passed word for word (argv[0] is the executable's path), a working
// directory, the inherited environment with chosen variables replaced,
// standard input from /dev/null and standard output and error onto given
// descriptors.
//
// No other descriptor reaches the child (close-from after the redirections),
// so a lock held by the launcher never outlives it in a tool. The child gets
// its own session and default signal dispositions with an empty mask, so a
// terminal's interrupt aimed at the launcher, an ignored SIGPIPE or a
// worker's blocked mask never reach it. The exec error (ENOENT, EACCES,
// ENOEXEC) is the spawn's error.
//
// Safe from any thread, provided nobody calls setenv after start-up.
#pragma once

#include <expected>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "zoq/base/child_process.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

struct SpawnRequest {
  std::filesystem::path program;
  std::vector<std::string> arguments;  // after argv[0]
  std::filesystem::path working_directory;
  std::map<std::string, std::string> replaced_environment;  // NAME -> value
  const FileDescriptor* output = nullptr;
  const FileDescriptor* error = nullptr;
};

std::expected<ChildProcess, IoError> spawn_process(const SpawnRequest& request);

// Duplicates `file` (close-on-exec), for a second handle onto one log.
std::expected<FileDescriptor, IoError> duplicate_descriptor(const FileDescriptor& file);

// Creates a new file for writing (O_EXCL: an existing path fails), mode 0644
// under the umask, close-on-exec, a final link refused.
std::expected<FileDescriptor, IoError> create_new_file_for_writing(const std::filesystem::path& path);

}  // namespace zoq
