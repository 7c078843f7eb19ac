/*
 * Lays out an engine build on disk that includes a working archive tool, and writes a build
 * manifest naming that tool beside the programs.
 */
#include "zoq/testing/registrable_build.hpp"

#include <fstream>
#include <stdexcept>

#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::testing {

namespace {

// Accepts only the call form "-instantiate-project SOURCE -out TARGET" and exits with 9 otherwise.
// The "/." after the source copies its contents, hidden files included, rather than nesting the
// directory itself inside the target.
constexpr std::string_view kArchiveTool =
    "[ \"$1\" = -instantiate-project ] && [ \"$3\" = -out ] || exit 9\n"
    "mkdir -p \"$4\" && cp -R \"$2\"/. \"$4\"/\n";

}  // namespace

// The entry point must name the same program that write_registrable_build places in the binary
// directory.
distribution::BuildManifest registrable_build_manifest() {
  distribution::BuildManifest build = valid_build_manifest();
  build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
  return build;
}

std::filesystem::path write_registrable_build(const std::filesystem::path& disk) {
  const std::filesystem::path bin = disk / "zoq" / "Output" / "Bin" / "Dev";
  write_engine_build(bin, {"zoqEditor.exe", "zoqEditor", "zoqPlayer"});
  write_engine_build(bin, {"zoqArchiveTool"}, kArchiveTool);
  write_sdk_root(disk / "zoq");
  std::ofstream out(bin / "zoqBuildManifest.json", std::ios::binary);
  out << distribution::serialize_build_manifest(registrable_build_manifest());
  // Flushing here brings a failed open or write to light; the stream's destructor would drop such
  // an error silently.
  if (!out.flush()) throw std::runtime_error("cannot write the build manifest of " + bin.string());
  return bin;
}

}  // namespace zoq::testing
