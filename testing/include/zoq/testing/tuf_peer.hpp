// The TUF test peer (testing/tuf-peer): repositories written by @tufjs/models
// and read back by tuf-js, run as real node child processes. Its packages are
// installed by scripts/setup (npm ci from the committed lock).
//
// Header-only: the test binaries define ZOQ_SOURCE_DIR.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

namespace zoq::testing {

inline std::filesystem::path tuf_peer_directory() { return std::filesystem::path(ZOQ_SOURCE_DIR) / "testing/tuf-peer"; }

// Runs `node <script> <args>` in the peer directory; the exit status, or -1
// when the peer's packages are missing.
inline int run_tuf_peer(const std::string& script, const std::string& args) {
  const auto dir = tuf_peer_directory();
  if (!std::filesystem::exists(dir / "node_modules/@tufjs/models")) return -1;
  const std::string command = "cd '" + dir.string() + "' && node " + script + " " + args;
  return std::system(command.c_str());
}

}  // namespace zoq::testing
