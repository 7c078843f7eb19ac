/*
 * Supplies the baseline build, release, catalog and installation records that other fixtures start
 * from. valid_build_manifest is embedded in the release, the release is serialized to obtain its
 * target, and catalog entry and installation both refer to that target. The functions take no
 * outside state, so repeated calls give equal values and digests computed in separate calls agree.
 * Names are repeated as literals across the records, so an id changed in one has to be changed in
 * the others.
 */
#include "zoq/testing/release_fixtures.hpp"

#include <cstdint>

#include "zoq/testing/zip_builder.hpp"

namespace zoq::testing {

// Returns exactly length hex digits, 64 for the shape of a SHA-256 and 40 for a revision. The
// result is not a digest of the seed and fails any check against real bytes. An empty seed is
// valid and simply leaves the starting state unchanged.
std::string fake_hex(std::string_view seed, std::size_t length) {
  // FNV-1a, stretched: stable digests that differ per seed.
  std::uint64_t state = 1469598103934665603ull;
  for (unsigned char c : seed) state = (state ^ c) * 1099511628211ull;
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(length, '0');
  for (std::size_t i = 0; i < length; ++i) {
    // Folding in the position and multiplying again moves the state on for every digit, so the
    // output can be longer than the 16 digits held by a 64-bit state.
    state = (state ^ i) * 1099511628211ull;
    // Uses bits 59 to 62, since multiplication carries changes upwards and the high bits depend on
    // more of the seed than the low ones.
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
  // The program names match bin/zoqEditor and bin/zoqPlayer in the runtime component of
  // valid_release_manifest.
  build.entry_points = {{"editor", {"zoqEditor", "runtime"}}, {"player", {"zoqPlayer", "runtime"}}};
  return build;
}


// Each file gets size 100, mode 420 (octal 0644) and a digest derived from its path. The id is
// moved last because the archive path and digest are still built from it.
distribution::Component make_component(std::string id, std::vector<std::string> files) {
  using namespace distribution;
  Component component;
  component.archive = {ArchiveFormat::zip, {"archives/" + id + ".zip", 1000, fake_hex(id, 64)}};
  for (auto& path : files) component.files.push_back({path, 100, fake_hex(path, 64), 420});
  component.id = std::move(id);
  return component;
}

// The parts refer to each other by name: samples depends on runtime, the starter profile selects
// samples, and runtime is the default component. Renaming a component means updating all these
// references.
distribution::ReleaseManifest valid_release_manifest() {
  using namespace distribution;
  ReleaseManifest release;
  release.schema_version = 1;
  release.release_id = "zoq-1.2.3";
  release.channel = Channel::stable;
  release.build = valid_build_manifest();
  release.binary_directory = "bin";
  release.requirements = {"Debian 12", {"libvulkan1", "libgtk-3-0"}};
  release.default_components = {"runtime"};
  auto runtime = make_component("runtime", {"bin/zoqBuildManifest.json", "bin/zoqEditor", "bin/zoqPlayer", "lib/libzoq.so"});
  // Indexes 1 and 2 are zoqEditor and zoqPlayer, which get octal 0755. Reordering the file list
  // above would put the executable mode on the wrong files.
  runtime.files[1].mode = 493;
  runtime.files[2].mode = 493;
  auto samples = make_component("samples", {"samples/readme.txt"});
  samples.dependencies = {"runtime"};
  release.components = {std::move(runtime), make_component("docs", {"docs/index.html"}), std::move(samples)};
  InstallationProfile starter;
  starter.id = "starter";
  starter.name = "Starter kit";
  starter.components = {"samples"};
  starter.plugins = {{"org.zoq.physics", *parse_plugin_version("1.0.0")}};
  starter.content = {{ContentKind::sample, "org.zoq.demo", *parse_plugin_version("2.1.0-rc.1")}};
  release.profiles = {std::move(starter)};
  return release;
}

// Size and digest are taken from the serialized manifest, so they follow any change to
// valid_release_manifest by themselves.
distribution::Target valid_release_target() {
  const auto text = distribution::serialize_release_manifest(valid_release_manifest());
  return {"releases/zoq-1.2.3/release.json", text.size(), sha256_hex(text)};
}

// The target has a fixed size of 1000 and a digest made from the id, so it matches no stored
// manifest. It is assembled first because release_id is moved right after.
distribution::CatalogEntry make_catalog_entry(std::string release_id, std::string version,
                                              distribution::Platform platform,
                                              distribution::Architecture architecture,
                                              distribution::Configuration configuration) {
  distribution::CatalogEntry entry;
  entry.manifest = {"releases/" + release_id + "/release.json", 1000, fake_hex(release_id, 64)};
  entry.release_id = std::move(release_id);
  entry.version = std::move(version);
  entry.platform = platform;
  entry.architecture = architecture;
  entry.configuration = configuration;
  return entry;
}

distribution::CatalogEntry valid_catalog_entry() {
  auto entry = make_catalog_entry("zoq-1.2.3", "1.2.3");
  // Replaces the invented target with one that matches the bytes of valid_release_manifest.
  entry.manifest = valid_release_target();
  return entry;
}

distribution::Catalog valid_catalog() {
  distribution::Catalog catalog;
  catalog.schema_version = 1;
  catalog.channel = distribution::Channel::stable;
  catalog.releases = {valid_catalog_entry()};
  return catalog;
}

distribution::InstallationManifest valid_installation_manifest() {
  using namespace distribution;
  const auto release = valid_release_manifest();
  InstallationManifest installation;
  installation.schema_version = 1;
  installation.installation_id = "3f2b8c1e-9d4a-4e6b-8a7c-5d1e0f2a3b4c";
  installation.release_id = release.release_id;
  installation.release_manifest = valid_release_target();
  installation.build = release.build;
  installation.binary_directory = release.binary_directory;
  // Leaves out docs, so the installation is a partial one, yet includes runtime because samples
  // depends on it.
  installation.components = {"runtime", "samples"};
  installation.provenance = Provenance::trusted_tuf;
  installation.ownership = Ownership::managed;
  return installation;
}

}  // namespace zoq::testing
