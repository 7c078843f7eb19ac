/*
 * Starts a child program in a session of its own, with standard input from /dev/null and output
 * and error on the caller's descriptors, and hands its pid to ChildProcess. The argument and
 * environment strings are built first and must outlive the posix_spawn call, since the pointer
 * arrays refer into them. The two functions at the end make close-on-exec descriptors, one by
 * duplication and one by creating a new file.
 */
#include "zoq/base/process_spawn.hpp"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <unistd.h>

#include <cstring>

extern char** environ;

namespace zoq {

namespace {

struct FileActions {
  posix_spawn_file_actions_t value;
  FileActions() { posix_spawn_file_actions_init(&value); }
  ~FileActions() { posix_spawn_file_actions_destroy(&value); }
};

struct Attributes {
  posix_spawnattr_t value;
  Attributes() { posix_spawnattr_init(&value); }
  ~Attributes() { posix_spawnattr_destroy(&value); }
};

// A replaced name is dropped from the inherited list and appended afterwards, so it occurs once:
// with PATH replaced by /bin, the inherited PATH=/usr/bin is skipped and PATH=/bin is added at the
// end.
std::vector<std::string> child_environment(const std::map<std::string, std::string>& replaced) {
  std::vector<std::string> out;
  for (char** entry = environ; entry && *entry; ++entry) {
    const std::string_view text(*entry);
    const auto eq = text.find('=');
    const std::string name(text.substr(0, eq));
    if (replaced.contains(name)) continue;
    out.emplace_back(text);
  }
  for (const auto& [name, value] : replaced) out.push_back(name + "=" + value);
  return out;
}

// The result is null-terminated and borrows from words, which must not be changed or destroyed
// while it is used.
std::vector<char*> pointers(std::vector<std::string>& words) {
  std::vector<char*> out;
  out.reserve(words.size() + 1);
  for (std::string& w : words) out.push_back(w.data());
  out.push_back(nullptr);
  return out;
}

}  // namespace

std::expected<ChildProcess, IoError> spawn_process(const SpawnRequest& request) {
  if (!request.output || !request.error) return std::unexpected(IoError::from_errno(EBADF));
  FileActions actions;
  auto* fa = &actions.value;
  // The child performs these in the order they are added: descriptors 1 and 2 must be filled
  // before everything from 3 up is closed, sources included.
  int rc = posix_spawn_file_actions_addopen(fa, 0, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa, request.output->get(), 1);
  if (rc == 0) rc = posix_spawn_file_actions_adddup2(fa, request.error->get(), 2);
  if (rc == 0) rc = posix_spawn_file_actions_addchdir_np(fa, request.working_directory.c_str());
  if (rc == 0) rc = posix_spawn_file_actions_addclosefrom_np(fa, 3);
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));

  Attributes attributes;
  sigset_t empty;
  sigset_t all;
  sigemptyset(&empty);
  sigfillset(&all);
  // Blocked and ignored signals would otherwise pass through exec to the child.
  posix_spawnattr_setsigmask(&attributes.value, &empty);
  posix_spawnattr_setsigdefault(&attributes.value, &all);
  posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);

  std::vector<std::string> argv_words;
  argv_words.push_back(request.program.native());
  argv_words.insert(argv_words.end(), request.arguments.begin(), request.arguments.end());
  std::vector<std::string> env_words = child_environment(request.replaced_environment);
  auto argv = pointers(argv_words);
  auto envp = pointers(env_words);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, request.program.c_str(), fa, &attributes.value, argv.data(), envp.data());
  // posix_spawn returns the error number itself and need not set errno.
  if (rc != 0) return std::unexpected(IoError::from_errno(rc));
  return ChildProcess::adopt(pid);
}

std::expected<FileDescriptor, IoError> duplicate_descriptor(const FileDescriptor& file) {
  const int fd = ::fcntl(file.get(), F_DUPFD_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return FileDescriptor(fd);
}

std::expected<FileDescriptor, IoError> create_new_file_for_writing(const std::filesystem::path& path) {
  int fd;
  do {
    // With O_EXCL an existing path fails with EEXIST, even when it is a dangling symbolic link.
    fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0644);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  return FileDescriptor(fd);
}

}  // namespace zoq
