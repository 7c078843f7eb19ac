// Signed release repositories for tests: the valid release of
// release_fixtures.hpp with real archive files and a stable catalog naming it,
// signed by the TUF peer (@tufjs/models) as targets of a real repository.
#pragma once

#include <filesystem>
#include <map>
#include <string>

namespace zoq::testing {

// Target path -> bytes: "catalog/stable.json", "releases/zoq-1.2.3/release.json"
// and one archive per component, each signed exactly as the manifest says.
std::map<std::string, std::string> valid_release_files();

struct SignedRepositoryOptions {
  bool consistent = false;  // consistent snapshots
  bool rotated = false;     // stage "good" serves root 3 to clients of root 1
  bool expired = false;     // adds stage "expired": an expired timestamp
};

// Signs `files` as the targets of a repository in `out`/files and returns that
// directory: root.json (version 1) and the stages "first", "good" (and
// "expired"), each with metadata/ and targets/. Throws when the peer fails.
std::filesystem::path generate_signed_repository(const std::filesystem::path& out,
                                                 const std::map<std::string, std::string>& files,
                                                 SignedRepositoryOptions options = {});

}  // namespace zoq::testing
