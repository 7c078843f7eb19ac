/*
 * Puts one target's bytes into a cache directory, named by the target's SHA-256, and returns them
 * together with a shared hold on that directory's maintenance lock.
 */
#include "zoq/testing/cached_archive.hpp"

#include <stdexcept>

#include "zoq/base/file_lock.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

distribution::VerifiedArchive cached_archive(const TargetFiles& files, const distribution::Target& target,
                                             const std::filesystem::path& directory) {
  const auto found = files.find(target.path);
  if (found == files.end()) throw std::runtime_error("no target file " + target.path);
  // The digest comes from `target` and is not recomputed from the bytes here.
  const std::filesystem::path path = directory / (target.sha256 + ".zip");
  write_file(path, found->second);
  auto lock = lock_file_shared(directory / "maintenance.lock");
  if (!lock) throw std::runtime_error("cannot hold the cache lock: " + lock.error().display());
  return {target, path, std::move(*lock)};
}

}  // namespace zoq::testing
