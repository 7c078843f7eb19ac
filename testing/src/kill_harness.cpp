/*
 * Runs a program in a child process and kills it with SIGKILL at a chosen test point. The parent
 * half puts the wanted point and a marker path into the child's environment, spawns it and waits
 * for the marker file. The child half reads both variables, installs a hook, and on the wanted hit
 * creates the marker and parks the thread. The marker is how the parent learns of the hit, so the
 * child has to install the hook before it passes the point.
 */
#include "zoq/testing/kill_harness.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string_view>

#include <fmt/format.h>

#include "zoq/base/test_point.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

namespace {

constexpr const char* kPointVariable = "ZOQ_KILL_POINT";
constexpr const char* kMarkerVariable = "ZOQ_KILL_MARKER";

struct ChildPoint {
  std::string point;
  std::string subject;  // empty: any
  int occurrence = 1;
  std::string marker;
  std::mutex mutex;
  int seen = 0;
};
// Set before the hook is installed, so on_point can dereference it without a null check.
ChildPoint* g_point = nullptr;

void on_point(std::string_view point, std::string_view subject) {
  ChildPoint& wanted = *g_point;
  if (point != wanted.point || (!wanted.subject.empty() && subject != wanted.subject)) return;
  {
    std::lock_guard lock(wanted.mutex);
    // Counts matching hits only. Testing for equality lets a single hit through: with occurrence
    // 3, the first, second and fourth hits return and the third goes on to the marker.
    if (++wanted.seen != wanted.occurrence) return;
  }
  const int fd = ::open(wanted.marker.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  // The parent's SIGKILL ends the process here; other threads run on meanwhile.
  for (;;) ::pause();
}

}  // namespace

std::string KillResult::describe() const {
  if (reached) return "killed at the point";
  if (WIFEXITED(status)) return "the child exited with " + std::to_string(WEXITSTATUS(status)) + " before the point";
  if (WIFSIGNALED(status)) return "the child died of signal " + std::to_string(WTERMSIG(status)) + " before the point";
  return "the child never reached the point";
}

KillResult run_until_killed_at(const std::vector<std::string>& argv, const std::string& point,
                               const std::vector<std::string>& extra_env, std::chrono::milliseconds limit) {
  const TempDir dir;
  const auto marker = dir / "reached";
  std::vector<std::string> env = extra_env;
  env.push_back(fmt::format("{}={}", kPointVariable, point));
  env.push_back(fmt::format("{}={}", kMarkerVariable, marker.string()));
  ScopedChild child(spawn_child(argv, env));

  KillResult result;
  const ChildWait wait = wait_for_file(child.pid(), marker, limit);
  result.reached = static_cast<bool>(wait);
  // A child that ended by itself is only reaped; otherwise, with the marker seen or the limit
  // passed, it is killed.
  const int status = wait.end == ChildWait::End::child_ended ? child.wait() : child.kill();
  if (!result.reached) result.status = status;
  return result;
}

bool install_kill_point_hook() {
  const char* point = std::getenv(kPointVariable);
  const char* marker = std::getenv(kMarkerVariable);
  if (point == nullptr || marker == nullptr) return false;
  auto* wanted = new ChildPoint;  // lives until the process is killed
  std::string_view text(point);
  // The count is cut off first, at the last '@', then the subject at the first ':', so
  // "save:a:b@2" gives point "save", subject "a:b" and occurrence 2.
  if (const auto at = text.rfind('@'); at != std::string_view::npos) {
    wanted->occurrence = std::atoi(std::string(text.substr(at + 1)).c_str());
    text = text.substr(0, at);
  }
  if (const auto colon = text.find(':'); colon != std::string_view::npos) {
    wanted->subject = text.substr(colon + 1);
    text = text.substr(0, colon);
  }
  wanted->point = text;
  wanted->marker = marker;
  g_point = wanted;
  set_test_point_hook(&on_point);
  return true;
}

}  // namespace zoq::testing
