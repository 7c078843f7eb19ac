// Real child processes for tests: started with posix_spawn (argument vector,
// no shell unless asked), optionally with a pipe on standard input that the
// test closes to let the child end.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

namespace zoq::testing {

struct SpawnedChild {
  pid_t pid = -1;
  int stdin_fd = -1;  // write end of the child's standard input, or -1
};

// Starts `argv[0]` with `argv`, the current environment plus `extra_env`
// ("NAME=value"); with `stdin_pipe`, the child's standard input is a pipe.
SpawnedChild spawn_child(const std::vector<std::string>& argv, const std::vector<std::string>& extra_env = {},
                         bool stdin_pipe = false);

// Waits (at most `limit`) until `path` exists; false when it never appeared.
bool wait_for_file(const std::filesystem::path& path, std::chrono::milliseconds limit = std::chrono::seconds(20));

}  // namespace zoq::testing
