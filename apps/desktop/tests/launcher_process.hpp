// Runs the real launcher as a child process with its own XDG directories, for
// the start-up and shell tests.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zoq/testing/child.hpp"
#include "zoq/testing/temp_dir.hpp"

extern char** environ;

namespace zoq::desktop::testing {

struct LauncherHome {
  zoq::testing::TempDir dir;
  std::filesystem::path data() const { return dir / "data" / "zoq-launcher"; }
  std::filesystem::path logs() const { return data() / "logs"; }
  std::filesystem::path config() const { return dir / "config" / "zoq-launcher"; }

  // The environment of this process with the XDG bases under `dir`, debug
  // logging, and each of `extra` ("NAME=value", or "NAME" to remove) applied.
  std::vector<std::string> environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> out;
    std::vector<std::string> removed = {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "ZOQ_LOG"};
    for (const auto& item : extra) removed.push_back(item.substr(0, item.find('=')));
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      const std::string name = entry.substr(0, entry.find('='));
      bool skip = false;
      for (const auto& r : removed) skip = skip || r == name;
      if (!skip) out.push_back(entry);
    }
    out.push_back("XDG_DATA_HOME=" + (dir / "data").string());
    out.push_back("XDG_CONFIG_HOME=" + (dir / "config").string());
    out.push_back("XDG_CACHE_HOME=" + (dir / "cache").string());
    out.push_back("ZOQ_LOG=debug");
    for (const auto& item : extra) {
      if (item.find('=') != std::string::npos) out.push_back(item);
    }
    return out;
  }

  std::string log_text() const {
    std::string text;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(logs(), error)) {
      text += zoq::testing::read_file(entry.path());
    }
    return text;
  }

  // Polls the log until it holds `needle`; false after `timeout`, which
  // stretches on fewer cores as the CTest limits do.
  bool wait_for_log(const std::string& needle,
                    std::chrono::milliseconds timeout = zoq::testing::scaled_limit(std::chrono::seconds(60))) const {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
      if (log_text().find(needle) != std::string::npos) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
  }
};

inline std::size_t count_of(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

class LauncherProcess {
 public:
  LauncherProcess(const std::vector<std::string>& arguments, const std::vector<std::string>& environment,
                  const std::filesystem::path& stderr_file, const std::filesystem::path& cwd = {}) {
    std::vector<std::string> argv_text = {ZOQ_LAUNCHER_PATH};
    argv_text.insert(argv_text.end(), arguments.begin(), arguments.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_text) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env_copy = environment;
    for (auto& e : env_copy) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 2, stderr_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (!cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, cwd.c_str());
    if (posix_spawn(&pid_, ZOQ_LAUNCHER_PATH, &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
  }
  ~LauncherProcess() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  LauncherProcess(const LauncherProcess&) = delete;
  LauncherProcess& operator=(const LauncherProcess&) = delete;

  bool started() const { return pid_ > 0; }
  void signal(int number) const { ::kill(pid_, number); }
  // The exit status, or nothing when the process is still running at `timeout`
  // (a signal death counts as 128 + its number).
  std::optional<int> wait(std::chrono::milliseconds timeout = zoq::testing::scaled_limit(std::chrono::seconds(60))) {
    return wait_signalling(0, timeout);
  }
  // The same, sending `number` (unless 0) again and again until the process
  // has ended, so that no moment of its end goes without one.
  std::optional<int> wait_signalling(int number,
                                     std::chrono::milliseconds timeout = zoq::testing::scaled_limit(std::chrono::seconds(60))) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!status_ && std::chrono::steady_clock::now() < deadline) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
        break;
      }
      if (number != 0) signal(number);
      std::this_thread::sleep_for(number != 0 ? std::chrono::microseconds(500) : std::chrono::milliseconds(50));
    }
    return status_;
  }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace zoq::desktop::testing
