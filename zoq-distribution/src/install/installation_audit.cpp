/*
 * Compares an installed Engine tree with the release its journal names and gathers the differences
 * in a report. The audit finds the tree, then checks the receipt and the stored release copy
 * against the journal before it relies on either. Next it checks the files of the chosen
 * components and walks the tree for entries that do not belong. Trouble with the receipt, the copy
 * or the walk itself ends the audit with an error, while a bad file becomes an issue, so that one
 * does not hide the others. The stricter entry points turn issues into an error.
 */
#include "zoq/distribution/install/installation_audit.hpp"

#include <set>
#include <unordered_set>

#include "tuf/crypto.hpp"
#include "zoq/base/bounded_read.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/distribution/install/file_matches_inventory.hpp"
#include "zoq/distribution/metadata/validation.hpp"
#include "zoq/distribution/release/release_manifest.hpp"

namespace zoq::distribution {

namespace {

namespace fs = std::filesystem;

// Counts each issue but stores only the first kReportedIssues, so issue_count can be larger than
// the list. The report is held by reference and must outlive the recorder.
class Recorder {
 public:
  explicit Recorder(IntegrityReport& report) : report_(report) {}
  void add(std::string path, std::string detail) {
    ++report_.issue_count;
    if (report_.issues.size() < kReportedIssues) report_.issues.push_back({std::move(path), std::move(detail)});
  }

 private:
  IntegrityReport& report_;
};

// Adds each parent directory of a file: "bin/x/a.dll" gives "bin" and "bin/x", and a path without
// a slash gives nothing.
void add_prefixes(std::string_view path, std::unordered_set<std::string>& directories) {
  for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
    directories.emplace(path.substr(0, slash));
  }
}

// The receipt must be the one the journal recorded for this installation.
bool marker_matches(const InstallationManifest& receipt, const Uuid& id, std::span<const std::string> components) {
  // Comparing sets ignores order and repeats, so {b, a, a} matches {a, b}.
  return receipt.installation_id == format_uuid(id) && receipt.provenance == Provenance::trusted_tuf &&
         std::set<std::string>(receipt.components.begin(), receipt.components.end()) ==
             std::set<std::string>(components.begin(), components.end());
}

// Walks the tree with a stack of relative paths, where the empty string stands for the root. Only
// expected directories are entered, so an unexpected one is reported once and its contents are not
// listed.
std::expected<void, DistributionError> walk_tree(const fs::path& root, const std::unordered_set<std::string>& files,
                                                 const std::unordered_set<std::string>& directories,
                                                 const AuditOptions& options, Recorder& issues) {
  std::vector<std::string> stack{std::string()};
  std::uint64_t entries = 0;
  while (!stack.empty()) {
    const std::string parent = std::move(stack.back());
    stack.pop_back();
    DirectoryReader reader = ZOQ_TRY(DirectoryReader::open(parent.empty() ? root : root / parent));
    for (;;) {
      const auto next = ZOQ_TRY(reader.next());
      if (!next) break;
      // The count runs over the whole tree, not per directory. With a limit of 3, the fourth entry
      // ends the audit with an error and not an issue.
      if (++entries > options.entry_limit) {
        return std::unexpected(DistributionError::invalid("recovery entry limit exceeded"));
      }
      if (!is_valid_utf8(next->name)) return std::unexpected(DistributionError::invalid("non-Unicode recovery path"));
      std::string relative = parent.empty() ? next->name : parent + "/" + next->name;
      ZOQ_TRY(validate_relative_path(relative));
      if (next->type == FileType::Directory) {
        // Resolving the path again checks each segment for links and device changes before the
        // walk goes down into it.
        if (auto resolved = resolve_recovery_path(root, relative, true); !resolved) {
          issues.add(relative, resolved.error().display());
        } else if (directories.contains(relative)) {
          stack.push_back(std::move(relative));
        } else {
          issues.add(std::move(relative), "unexpected directory");
        }
      } else if (!files.contains(relative) && relative != kReleaseCopyPath && relative != kReceiptFileName) {
        // A link under an expected name is not reported here, because the earlier checks of that
        // path have already refused it.
        issues.add(std::move(relative), "unexpected installed file or link");
      }
    }
  }
  return {};
}

}  // namespace

// Checks a path segment by segment from the root without following links. For "a/b", "a" must be a
// directory, and "b" a directory or a regular file as the caller asks. The joined path is returned
// only once the last segment has passed.
std::expected<fs::path, DistributionError> resolve_recovery_path(const fs::path& root, std::string_view relative,
                                                                 bool directory_expected) {
  ZOQ_TRY(validate_relative_path(relative));
  const auto invalid = [&] {
    return std::unexpected(DistributionError::invalid("invalid recovery path: " + std::string(relative)));
  };
  const auto root_status = ZOQ_TRY(metadata_no_follow(root));
  // An empty status means that nothing exists at the path; it is reported as ENOENT, like a failed
  // system call.
  if (!root_status) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
  std::uint64_t device = root_status->device;
  fs::path path = root;
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = relative.find('/', start);
    const bool last = slash == std::string_view::npos;
    path /= relative.substr(start, last ? std::string_view::npos : slash - start);
    const auto status = ZOQ_TRY(metadata_no_follow(path));
    if (!status) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
    if (status->type == FileType::Link) return invalid();
    if (!last || directory_expected) {
      if (status->type != FileType::Directory) return invalid();
      // A new device number means that another file system is mounted here, so going on would
      // leave the managed tree.
      if (status->device != device) {
        return std::unexpected(DistributionError::invalid("reparse point in managed installation"));
      }
    } else if (status->type != FileType::Regular) {
      return invalid();
    }
    if (last) return path;
    device = status->device;
    start = slash + 1;
  }
}

std::expected<std::string, DistributionError> read_recovery_metadata(const fs::path& path, std::size_t limit) {
  // One byte more than the limit is requested to tell a full file from one too large. With a limit
  // of 10, a file of 10 bytes passes and a longer one yields 11 and fails.
  std::string bytes = ZOQ_TRY(read_file_prefix(path, limit + 1));
  ZOQ_TRY(ensure_metadata(bytes.size() <= limit, "recovery metadata exceeds limit"));
  return bytes;
}

// The tree name is passed apart from the id because a quarantined directory has a prefix, while
// its receipt still holds the plain id. Success means only that the audit could be done; the
// caller must look at the report for issues.
std::expected<AuditedInstallation, DistributionError> audit_installation_tree(
    const fs::path& engines, const Uuid& installation_id, std::string_view tree_name, const Target& journal_target,
    std::span<const std::string> journal_components, const AuditOptions& options) {
  ZOQ_TRY(ensure_metadata(!installation_id.is_nil(), "invalid installation identity"));
  // Links on the way to the engines directory are resolved once here; below it,
  // resolve_recovery_path accepts none.
  const fs::path canonical = ZOQ_TRY(canonicalize(engines));
  const fs::path root = ZOQ_TRY(resolve_recovery_path(canonical, tree_name, true));

  const fs::path receipt_path = ZOQ_TRY(resolve_recovery_path(root, kReceiptFileName, false));
  const auto receipt_bytes = ZOQ_TRY(read_recovery_metadata(receipt_path, kReceiptLimit));
  InstallationManifest receipt = ZOQ_TRY(read_installation_manifest(receipt_bytes));
  ZOQ_TRY(ensure_metadata(marker_matches(receipt, installation_id, journal_components),
                          "installation marker does not match journal intent"));

  const fs::path copy_path = ZOQ_TRY(resolve_recovery_path(root, kReleaseCopyPath, false));
  const std::string copy = ZOQ_TRY(read_recovery_metadata(copy_path, kReleaseCopyLimit));
  // Size and hash are compared before the copy is parsed, so the inventory used below is that of
  // the release the journal recorded.
  if (copy.size() != journal_target.size || tuf::hex_digest("sha256", copy) != journal_target.sha256) {
    return std::unexpected(DistributionError::integrity(journal_target.path));
  }
  const ValidatedReleaseManifest release = ZOQ_TRY(read_release_manifest(copy));
  ZOQ_TRY(check_installation_matches_release(receipt, release, journal_target));

  AuditedInstallation audited{root, root / receipt.binary_directory, {}, {}};
  // The recorder writes straight into audited.report, so audited must stay in place until the last
  // issue is added.
  Recorder issues(audited.report);
  const std::set<std::string_view> expected(journal_components.begin(), journal_components.end());
  std::unordered_set<std::string> files;
  // The launcher's directory is expected from the start, whether or not a component has files in
  // it.
  std::unordered_set<std::string> directories{std::string(kLauncherDirectoryName)};
  for (const auto& component : release->components) {
    // Files of a component that was not chosen are left out of the expected set, so the walk
    // reports them if they are present.
    if (!expected.contains(component.id)) continue;
    for (const auto& entry : component.files) {
      ++audited.report.checked_files;
      if (auto resolved = resolve_recovery_path(root, entry.path, false); !resolved) {
        issues.add(entry.path, resolved.error().display());
      } else if (auto matches = file_matches_inventory(*resolved, entry); !matches) {
        issues.add(entry.path, matches.error().display());
      }
      // The path is recorded even if its check failed; otherwise the walk would report a damaged
      // file a second time as unexpected.
      files.insert(entry.path);
      add_prefixes(entry.path, directories);
    }
  }
  ZOQ_TRY(walk_tree(root, files, directories, options, issues));
  if (auto binary = resolve_recovery_path(root, receipt.binary_directory, true); !binary) {
    issues.add(receipt.binary_directory, binary.error().display());
  }
  // The receipt is moved only now because the binary directory check above still reads it.
  audited.manifest = std::move(receipt);
  return audited;
}

// A managed installation lies in a directory named by its formatted id. Issues stay in the report,
// unlike in verify_managed_installation, which fails on them.
std::expected<AuditedInstallation, DistributionError> audit_managed_installation(
    const fs::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components) {
  return audit_installation_tree(engines, installation_id, format_uuid(installation_id), journal_target,
                                 journal_components);
}

std::expected<InstalledRelease, DistributionError> verify_managed_installation(
    const fs::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components) {
  auto audit = ZOQ_TRY(audit_managed_installation(engines, installation_id, journal_target, journal_components));
  return require_no_integrity_issues(std::move(audit));
}

// The directory name is the quarantine prefix followed by the id, but the receipt inside must
// still match the plain id.
std::expected<InstalledRelease, DistributionError> audit_quarantined_installation(
    const fs::path& engines, const Uuid& installation_id, const Target& journal_target,
    std::span<const std::string> journal_components) {
  const std::string name = std::string(kQuarantinePrefix) + format_uuid(installation_id);
  auto audit = ZOQ_TRY(audit_installation_tree(engines, installation_id, name, journal_target, journal_components));
  return require_no_integrity_issues(std::move(audit));
}

// Passes an audit on as an installed release only if its issue list is empty. The error quotes the
// first issue and the full count, which includes issues that were not stored.
std::expected<InstalledRelease, DistributionError> require_no_integrity_issues(AuditedInstallation audited) {
  const IntegrityReport& report = audited.report;
  if (!report.issues.empty()) {
    const IntegrityIssue& first = report.issues.front();
    return std::unexpected(DistributionError::invalid(first.path + ": " + first.detail + " (" +
                                                      std::to_string(report.issue_count) + " integrity issues)"));
  }
  return InstalledRelease{std::move(audited.root), std::move(audited.binary_dir), std::move(audited.manifest)};
}

}  // namespace zoq::distribution
