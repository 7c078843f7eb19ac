// Auditing a managed installation tree against what the installation journal
// recorded: the receipt zoqInstallation.json (at most 1 MiB) and the release
// copy .zoq-launcher/release.json (at most 64 MiB, proven against the
// journal's Target) read through a resolver that refuses links and mount
// points, the receipt matched to the journal (the marker), every inventory
// file of the journal's components hashed, and the whole tree walked for
// anything unexpected.
//
// Problems of single entries are integrity issues in the report (the first
// 200 kept, all counted); what makes the tree unreadable or untrustworthy as
// a whole ends the audit with an error. The walk is iterative (an explicit
// stack of relative paths, never one descriptor per level) and stops after
// 1,000,000 entries.
//
// Only reads. Blocking; run on the blocking pool. The callers hold the
// installation transaction lock (and a lease for a tree in use).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/install/installed_release.hpp"
#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/metadata/uuid.hpp"
#include "zoq/distribution/release/installation_manifest.hpp"

namespace zoq::distribution {

inline constexpr std::string_view kQuarantinePrefix = ".zoq-removed-";
inline constexpr std::size_t kReceiptLimit = 1024 * 1024;
inline constexpr std::size_t kReleaseCopyLimit = 64 * 1024 * 1024;
inline constexpr std::uint64_t kAuditEntryLimit = 1'000'000;
inline constexpr std::size_t kReportedIssues = 200;

struct IntegrityIssue {
  std::string path;    // tree-relative, '/'-separated
  std::string detail;  // an error's whole display text, or a walk finding
  friend bool operator==(const IntegrityIssue&, const IntegrityIssue&) = default;
};

struct IntegrityReport {
  std::vector<IntegrityIssue> issues;  // the first 200 found
  std::uint64_t checked_files = 0;
  std::uint64_t issue_count = 0;       // all found
};

struct AuditedInstallation {
  std::filesystem::path root;
  std::filesystem::path binary_dir;
  InstallationManifest manifest;
  IntegrityReport report;
};

struct AuditOptions {
  std::uint64_t entry_limit = kAuditEntryLimit;  // lowered by tests only
};

// The tree `tree_name` below `engines`. Errors: "invalid installation
// identity" (nil id); Io; the path rule's; "invalid recovery path: <path>";
// "reparse point in managed installation"; "recovery metadata exceeds
// limit"; the receipt's and the release's readers'; "installation marker
// does not match journal intent"; Integrity (journal target path);
// check_installation_matches_release's; "recovery entry limit exceeded";
// "non-Unicode recovery path".
std::expected<AuditedInstallation, DistributionError> audit_installation_tree(
    const std::filesystem::path& engines, const Uuid& installation_id, std::string_view tree_name,
    const Target& journal_target, std::span<const std::string> journal_components, const AuditOptions& options = {});

// The live tree, named by the id's canonical text.
std::expected<AuditedInstallation, DistributionError> audit_managed_installation(
    const std::filesystem::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components);
// The live tree; any issue is an error.
std::expected<InstalledRelease, DistributionError> verify_managed_installation(
    const std::filesystem::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components);
// The quarantined tree ".zoq-removed-<id>"; any issue is an error.
std::expected<InstalledRelease, DistributionError> audit_quarantined_installation(
    const std::filesystem::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components);

// The installation when its report is clean; otherwise Invalid "<first
// path>: <first detail> (<issue_count> integrity issues)".
std::expected<InstalledRelease, DistributionError> require_no_integrity_issues(AuditedInstallation audited);

// `root` joined with `relative`, each component checked without following
// links: a link is "invalid recovery path: <relative>", a wrong kind the
// same, a directory on another device "reparse point in managed
// installation"; absence is Io.
std::expected<std::filesystem::path, DistributionError> resolve_recovery_path(const std::filesystem::path& root,
                                                                              std::string_view relative,
                                                                              bool directory_expected);

// At most `limit` bytes of the regular file at `path` (no link followed);
// more is "recovery metadata exceeds limit".
std::expected<std::string, DistributionError> read_recovery_metadata(const std::filesystem::path& path,
                                                                     std::size_t limit);

}  // namespace zoq::distribution
