// Proof that no other process has a file open: a Linux write lease
// (fcntl F_SETLEASE, F_WRLCK), which the kernel grants only while this is the
// file's one open descriptor. Engine hosts keep an object's lease file open
// with a plain open while they use the object; a granted lease shows none does.
//
// While the lease is held, another process's open of the file waits until the
// lease is released (at most the kernel's lease-break time), and the kernel
// sends this process SIGIO; the first attempt sets SIGIO to be ignored when it
// has its default action, which would end the process.
//
// Where the file system grants no leases (EINVAL), /proc/*/fd is scanned for
// another descriptor of the same file instead; an entry that cannot be read
// counts as a holder.
//
// Blocking; safe from any thread. The handle belongs to one owner.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>

#include "zoq/base/directory_tree.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq {

class FileLease {
 public:
  FileLease() = default;
  bool is_open() const { return fd_.is_open(); }
  // Whether the proof came from the /proc scan, not a kernel lease.
  bool scanned() const { return scanned_; }

 private:
  friend std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const std::filesystem::path&);
  friend std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const OpenDirectory&, const char*);
  FileLease(FileDescriptor fd, bool scanned) : fd_(std::move(fd)), scanned_(scanned) {}
  FileDescriptor fd_;
  bool scanned_ = false;
};

// The lease of the existing regular file at `path` (never created, a final
// link refused), or nullopt while another process has the file open.
std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const std::filesystem::path& path);
// The same for `relative` below an open directory.
std::expected<std::optional<FileLease>, IoError> try_take_file_lease(const OpenDirectory& directory,
                                                                    const char* relative);

}  // namespace zoq
