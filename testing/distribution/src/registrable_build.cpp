#include "zoq/testing/registrable_build.hpp"

#include <fstream>
#include <stdexcept>

#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/testing/engine_build_tree.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace zoq::testing {

std::filesystem::path write_registrable_build(const std::filesystem::path& disk) {
  const std::filesystem::path bin = disk / "zoq" / "Output" / "Bin" / "Dev";
  write_engine_build(bin, {"zoqEditor.exe", "zoqEditor", "zoqPlayer"});
  write_sdk_root(disk / "zoq");
  std::ofstream out(bin / "zoqBuildManifest.json", std::ios::binary);
  out << distribution::serialize_build_manifest(valid_build_manifest());
  if (!out.flush()) throw std::runtime_error("cannot write the build manifest of " + bin.string());
  return bin;
}

}  // namespace zoq::testing
