/*
 * Makes the directory flush after an atomic rename fail. The hook runs at each test point; at the
 * one just after a rename it swaps open descriptors of the target's directory for a pipe and then
 * uses up the free descriptors, so the directory cannot be opened afresh either. The next test
 * point lifts the exhaustion. The state is global and unsynchronized, so only one instance may
 * live at a time.
 */
#include "zoq/testing/flush_failure.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/testing/descriptor_exhaustion.hpp"

namespace zoq::testing {

namespace {

namespace fs = std::filesystem;

std::optional<DescriptorsExhausted> exhausted;
int failed_renames = 0;

// Puts a pipe in the place of every descriptor open on `directory`: fsync
// of a pipe fails with EINVAL, and closing it later is harmless.
void replace_descriptors_of(const fs::path& directory) {
  // Links in /proc/self/fd show resolved absolute paths, so a relative or symlinked directory
  // would never match without this.
  std::error_code error;
  const fs::path wanted = fs::canonical(directory, error);
  if (error) std::abort();
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) std::abort();
  DIR* open = ::opendir("/proc/self/fd");
  if (open == nullptr) std::abort();
  while (const dirent* entry = ::readdir(open)) {
    const int fd = std::atoi(entry->d_name);
    if (entry->d_name[0] == '.' || fd == ::dirfd(open) || fd == ends[0] || fd == ends[1]) continue;
    char target[4096];
    const std::string link = std::string("/proc/self/fd/") + entry->d_name;
    const ssize_t length = ::readlink(link.c_str(), target, sizeof target);
    if (length <= 0 || std::string_view(target, static_cast<std::size_t>(length)) != wanted.native()) continue;
    // dup3 keeps the descriptor's number, so its owner goes on using it unaware of the change.
    if (::dup3(ends[0], fd, O_CLOEXEC) < 0) std::abort();
  }
  ::closedir(open);
  ::close(ends[0]);
  ::close(ends[1]);
}

void on_point(std::string_view point, std::string_view subject) {
  // Comes first because the replacement below needs free descriptors of its own for the pipe and
  // the listing.
  exhausted.reset();
  if (point != kRenamedIntoPlacePoint) return;
  const fs::path target(subject);
  replace_descriptors_of(target.has_parent_path() ? target.parent_path() : fs::path("."));
  ++failed_renames;
  exhausted.emplace();
}

}  // namespace

FlushFailsAfterRename::FlushFailsAfterRename() {
  failed_renames = 0;
  set_test_point_hook(&on_point);
}

FlushFailsAfterRename::~FlushFailsAfterRename() {
  // The hook goes first, so that no later point can exhaust the descriptors again after the reset.
  set_test_point_hook(nullptr);
  exhausted.reset();
}

int FlushFailsAfterRename::renames() { return failed_renames; }

}  // namespace zoq::testing
