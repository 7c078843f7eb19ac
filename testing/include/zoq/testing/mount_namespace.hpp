// Real mount points for tests, which an unprivileged user may make only in a
// mount namespace of its own: the test runs this binary again, filtered to
// itself, under `unshare -rm`, and the copy inside mounts empty tmpfs file
// systems where it likes. A machine without user namespaces skips the test.
//
// Example:
//   TEST(Removal, NeverCrossesAMount) {
//     if (!testing::in_mount_namespace()) {
//       testing::expect_passes_in_mount_namespace("Removal.NeverCrossesAMount");
//       return;
//     }
//     testing::mount_tmpfs(dir / "mnt");
//     ...
//   }
#pragma once

#include <filesystem>
#include <string>

namespace zoq::testing {

// True in the copy that runs inside the namespace.
bool in_mount_namespace();

// Runs the copy filtered to `test` and waits for it: a failure of the copy
// fails the calling test; no unshare, or no namespace, skips it.
void expect_passes_in_mount_namespace(const std::string& test);

// Mounts an empty tmpfs at the directory `at` (inside the namespace only); a
// mount that cannot be made ends the copy as "unavailable".
void mount_tmpfs(const std::filesystem::path& at);
// Bind-mounts the directory `source` at the directory `at` (inside the
// namespace only): the same file system, so the same device, seen twice.
void bind_mount(const std::filesystem::path& source, const std::filesystem::path& at);
// Detaches the mount at `at`, so that the test's directories can be removed.
void unmount(const std::filesystem::path& at);

}  // namespace zoq::testing
