#include "zoq/testing/registrable_build.hpp"

#include <fstream>
#include <stdexcept>

#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::testing {

namespace {

// Instantiates a content project as the engine's tool does: a copy of the
// package's project directory at the destination.
constexpr std::string_view kArchiveToolScript =
    "[ \"$1\" = -instantiate-project ] && [ \"$3\" = -out ] || exit 9\n"
    "mkdir -p \"$4\" && cp -R \"$2\"/. \"$4\"/\n";

}  // namespace

std::filesystem::path write_registrable_build(const std::filesystem::path& disk) {
  const std::filesystem::path bin = disk / "zoq" / "Output" / "Bin" / "Dev";
  write_engine_build(bin, {"zoqEditor.exe", "zoqEditor", "zoqPlayer"});
  write_engine_build(bin, {"zoqArchiveTool"}, kArchiveToolScript);
  write_sdk_root(disk / "zoq");
  distribution::BuildManifest build = valid_build_manifest();
  build.entry_points["archive-tool"] = {"zoqArchiveTool", "runtime"};
  std::ofstream out(bin / "zoqBuildManifest.json", std::ios::binary);
  out << distribution::serialize_build_manifest(build);
  if (!out.flush()) throw std::runtime_error("cannot write the build manifest of " + bin.string());
  return bin;
}

}  // namespace zoq::testing
