// zoq-e2e-store-seed: packages put straight into a launcher's package store
// as the package commands leave them, beside what a browser scenario
// acquires through the real back end: a project whose lock keeps a package,
// and objects that nothing or only a running host keeps. Test-only.
//
//   zoq-e2e-store-seed DATA_DIR PROJECT_DIR
//
// Into DATA_DIR/package-store (DATA_DIR is the launcher's data directory):
//   locked   org.zoq.locked 1.0.0 ("Lock Kit"), installed from its cached
//            archive and selected by the lock of the project written to
//            PROJECT_DIR (zoqProject, its requirements and lock), with the
//            project's prepared environment index under
//            DATA_DIR/plugin-environments;
//   loose    org.zoq.host 1.0.0 ("Host Kit"), a plugin nothing keeps but a
//            host that holds its lease;
//   sample   org.zoq.example 1.0.0 ("Example sample"), content nothing keeps.
// The project is not registered: import PROJECT_DIR through the page.
//
// Prints one JSON line: {"project": {"id", "manifest"}, "packages": [{"id",
// "name", "kind", "digest", "object", "lease"}]}, lease being the file an
// engine host holds open while it runs the object.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/e2e_tool.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"
#include "zoq/testing/store_objects.hpp"
#include "zoq/testing/store_plugin_project.hpp"

namespace {

namespace fs = std::filesystem;
namespace dist = zoq::distribution;
using nlohmann::ordered_json;

constexpr std::string_view kProjectId = "7e3b2a1c-4d5e-4f60-8a7b-9c0d1e2f3a4b";

ordered_json entry(std::string_view id, std::string_view name, std::string_view kind, std::string_view digest,
                   const fs::path& object, const fs::path& lease) {
  return {{"id", id}, {"name", name}, {"kind", kind}, {"digest", digest},
          {"object", object.filename().string()}, {"lease", lease.string()}};
}

int seed(const fs::path& data, const fs::path& project_dir) {
  auto lock_kit = zoq::testing::valid_plugin_manifest("org.zoq.locked");
  lock_kit.display_name = "Lock Kit";
  const auto project = zoq::testing::write_store_plugin_project_of(project_dir, kProjectId, data, {std::move(lock_kit)});
  const auto store = dist::open_package_store_at_data_dir(data);
  if (!store) throw std::runtime_error("store: " + store.error().display());

  ordered_json packages = ordered_json::array();
  const auto& locked = project.packages.at(0);
  packages.push_back(entry(locked.manifest.id, locked.manifest.display_name, "plugin", locked.artifact_target.sha256,
                           project.objects.at(0),
                           dist::store_lease_path(*store, project.objects.at(0).filename().string())));
  auto host_kit = zoq::testing::valid_plugin_manifest("org.zoq.host");
  host_kit.display_name = "Host Kit";
  const auto hosted = zoq::testing::place_plugin_object(*store, std::move(host_kit));
  packages.push_back(entry("org.zoq.host", "Host Kit", "plugin", hosted.digest, hosted.path, hosted.lease));
  auto example = zoq::testing::valid_content_package(dist::ContentKind::sample, "org.zoq.example", "1.0.0");
  example.name = "Example sample";
  const auto sample = zoq::testing::place_content_object(*store, std::move(example));
  packages.push_back(entry("org.zoq.example", "Example sample", "sample", sample.digest, sample.path, sample.lease));

  const ordered_json out = {{"project", {{"id", kProjectId}, {"manifest", project.project.manifest.string()}}},
                            {"packages", packages}};
  zoq::testing::print_json_line(out);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: zoq-e2e-store-seed DATA_DIR PROJECT_DIR\n");
    return 2;
  }
  return zoq::testing::run_e2e_tool([&] { return seed(fs::absolute(argv[1]), fs::absolute(argv[2])); });
}
