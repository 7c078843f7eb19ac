// Staging a release: the planned components of a verified release extracted
// from their verified cached archives into a fresh private directory (the
// stage, ".zoq-stage-" and six random letters and digits) beside where the
// installation will live, within the caller's byte budget and the volume's
// free space, ending with the staged build manifest checked against the
// release's.
//
// `StageDirectory` owns the stage's path and removes the tree below it, by
// path, when it ends (errors ignored). It keeps no descriptor. Once the stage
// has been renamed into place its owner calls `release`: the name is free
// again, and a later stage that happened to draw it must not be removed.
//
// Blocking; run on the blocking pool. Takes no lock: the caller holds the
// installation transaction lock and the VerifiedArchive values (whose shared
// maintenance lock keeps the archives from being trimmed) for the whole call.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <span>
#include <string>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/verified_release.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kStagePrefix = ".zoq-stage-";
// Reached after each component is extracted into the stage, with its id as
// subject (zoq/base/test_point.hpp).
inline constexpr std::string_view kComponentExtractedPoint = "install.component-extracted";

class StageDirectory {
 public:
  explicit StageDirectory(std::filesystem::path path) : path_(std::move(path)) {}
  StageDirectory(StageDirectory&& other) noexcept : path_(std::exchange(other.path_, {})) {}
  StageDirectory& operator=(StageDirectory&&) = delete;
  ~StageDirectory();
  const std::filesystem::path& path() const { return path_; }
  // The stage was renamed away: nothing is removed when this ends.
  void release() { path_.clear(); }

 private:
  std::filesystem::path path_;
};

struct StagedRelease {
  DistributionPlan plan;
  StageDirectory stage;
};

// The free bytes of the volume holding a directory; statvfs unless a test
// fills it in.
using FreeSpaceQuery = std::function<std::expected<std::uint64_t, IoError>(const std::filesystem::path&)>;

// Errors, in the order checked: planning's; "installation exceeds configured
// staging budget"; Io canonicalising the parent; "invalid staging parent or
// insufficient disk space"; Io of the free-space query; "duplicate cached
// archive target"; "cached archive set does not match installation plan";
// "cached archive identity does not match installation plan"; Io creating
// the stage; "component missing from release"; "missing cached archive";
// extraction's; Io reading the staged zoqBuildManifest.json; its reader's;
// "staged build manifest does not match release". No stage is left behind.
std::expected<StagedRelease, DistributionError> stage_release(const repository::VerifiedRelease& release,
                                                              std::span<const std::string> selection,
                                                              std::span<const VerifiedArchive> archives,
                                                              const std::filesystem::path& staging_parent,
                                                              std::uint64_t budget,
                                                              const FreeSpaceQuery& free_space = {});

}  // namespace zoq::distribution
