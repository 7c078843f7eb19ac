#include "zoq/testing/release_fixtures.hpp"

#include <cstdint>

namespace zoq::testing {

std::string fake_hex(std::string_view seed, std::size_t length) {
  // FNV-1a, stretched: stable digests that differ per seed.
  std::uint64_t state = 1469598103934665603ull;
  for (unsigned char c : seed) state = (state ^ c) * 1099511628211ull;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(length, '0');
  for (std::size_t i = 0; i < length; ++i) {
    state = (state ^ i) * 1099511628211ull;
    out[i] = digits[(state >> 59) & 0xF];
  }
  return out;
}

distribution::BuildManifest valid_build_manifest() {
  using namespace distribution;
  BuildManifest build;
  build.schema_version = 1;
  build.build_id = "zoq-1.2.3";
  build.version = "1.2.3";
  build.revision = fake_hex("revision", 40);
  build.dirty = false;
  build.platform = Platform::linux_;
  build.architecture = Architecture::x86_64;
  build.configuration = Configuration::shipping;
  build.compiler = {CompilerId::gcc, "12.2.0"};
  build.abi = {"linux-x86_64-gcc", 23, StandardLibrary::libstdcxx, "glibc 2.36"};
  build.features = {"vulkan", "package-object-leases"};
  build.entry_points = {{"editor", {"bin/zoqEditor", "runtime"}}, {"player", {"bin/zoqPlayer", "runtime"}}};
  return build;
}

}  // namespace zoq::testing
