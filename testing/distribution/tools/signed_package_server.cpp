// zoq-e2e-package-server: one repository signed by the TUF peer and served
// by the loopback HTTPS test server, holding plugin and content packages for
// a fake local Engine build that a browser test registers. Test-only.
//
//   zoq-e2e-package-server OUT_DIR
//
// The repository (all for build "zoq-1.2.3", linux x86_64 shipping):
//   plugins   org.zoq.core 1.0.0 ("Core Kit", category "runtime");
//             org.zoq.terrain 1.0.0 ("Terrain", category "world"), which
//             requires org.zoq.core and whose description holds markup;
//             org.zoq.legacy 1.0.0, published for build "zoq-9.9.9" only;
//   content   sample org.zoq.demo 1.0.0 ("Demo sample"), template
//             org.zoq.blank 1.0.0 ("Blank template"), each a project
//             (zoqProject for Engine 1.2.3 named as the package, and
//             Assets/readme.txt) that declares no plugins;
//   engine    release zoq-1.2.3 on channel stable (catalog/stable.json), the
//             same build, for a test that installs it instead.
// The fake build is write_registrable_build under OUT_DIR/disk (its
// ArchiveTool copies a content project into place): give its binary
// directory, "build" below, to engine_register.
//
// Prints one JSON line once serving: {"url", "trustedRoot", "caFile",
// "build", "buildId", "markup", "release", "sha256", "plugins": [{id,
// version, display_name, digest, engine_build}], "content": [{kind, id,
// version, name, digest}]}; the digests are the packages' store keys. Then
// reads commands, one a line, each answered by one JSON line:
//   requests   every request so far [{path, range}, ...]
// Ends at end of standard input.
#include <cstdio>
#include <filesystem>
#include <string>

#include <nlohmann/json.hpp>

#include "zoq/distribution/release/build_manifest.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/testing/e2e_tool.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/plugin_fixtures.hpp"
#include "zoq/testing/project_manifest_file.hpp"
#include "zoq/testing/registrable_build.hpp"
#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace {

namespace fs = std::filesystem;
namespace dist = zoq::distribution;
using nlohmann::ordered_json;

constexpr std::string_view kMarkup = "<img src=x onerror=alert(1)><b>bold</b> terrain sculpting";

dist::PluginManifest plugin(std::string id, std::string name, std::string category, std::string description) {
  dist::PluginManifest manifest = zoq::testing::valid_plugin_manifest(std::move(id));
  manifest.display_name = std::move(name);
  manifest.category = std::move(category);
  manifest.description = std::move(description);
  return manifest;
}

// The artifact of `manifest` moved under another build's directory.
dist::PluginArtifact artifact_for_build(const dist::PluginManifest& manifest, const std::string& build) {
  dist::PluginArtifact artifact = zoq::testing::valid_plugin_artifact(manifest);
  artifact.native.engine_build = build;
  const std::string directory = "plugins/artifacts/" + build + "/" + artifact.artifact + "/";
  artifact.plugin_manifest.path = directory + "plugin.json";
  artifact.archive.target.path = directory + "payload.zip";
  return artifact;
}

int serve(const fs::path& out) {
  zoq::testing::TargetFiles files;
  ordered_json plugins = ordered_json::array();
  const auto publish = [&](dist::PluginManifest manifest, dist::PluginArtifact artifact) {
    const auto package = zoq::testing::publish_plugin_package(files, std::move(manifest), std::move(artifact));
    plugins.push_back({{"id", package.manifest.id},
                       {"version", package.manifest.version.text()},
                       {"display_name", package.manifest.display_name},
                       {"digest", package.artifact_target.sha256},
                       {"engine_build", package.artifact.native.engine_build}});
  };
  const auto core = plugin("org.zoq.core", "Core Kit", "runtime", "Shared runtime services");
  publish(core, zoq::testing::valid_plugin_artifact(core));
  auto terrain = plugin("org.zoq.terrain", "Terrain", "world", std::string(kMarkup));
  dist::PluginDependency needs_core;
  needs_core.plugin = "org.zoq.core";
  needs_core.version.min_inclusive = *dist::parse_plugin_version("1.0.0");
  terrain.dependencies = {needs_core};
  publish(terrain, zoq::testing::valid_plugin_artifact(terrain));
  const auto legacy = plugin("org.zoq.legacy", "Legacy Tools", "tools", "Tools for an older build");
  publish(legacy, artifact_for_build(legacy, "zoq-9.9.9"));

  ordered_json content = ordered_json::array();
  const auto publish_content = [&](dist::ContentKind kind, std::string id, std::string name, std::string_view project) {
    auto descriptor = zoq::testing::valid_content_package(kind, std::move(id), "1.0.0");
    descriptor.name = name;
    const auto package = zoq::testing::publish_content_package(
        files, std::move(descriptor),
        {{"zoqProject", zoq::testing::project_manifest_text(project, name), 420}, {"Assets/readme.txt", "Welcome.\n", 420}});
    content.push_back({{"kind", kind == dist::ContentKind::sample ? "sample" : "template"},
                       {"id", package.content.id},
                       {"version", package.content.version.text()},
                       {"name", package.content.name},
                       {"digest", package.manifest.sha256}});
  };
  publish_content(dist::ContentKind::sample, "org.zoq.demo", "Demo sample", "7f5e4d3c-2b1a-4f0e-9d8c-7b6a5f4e3d2c");
  publish_content(dist::ContentKind::template_, "org.zoq.blank", "Blank template", "8a6f5e4d-3c2b-4a1f-8e9d-8c7b6a5f4e3d");

  const auto release = zoq::testing::write_engine_release(out / "source");
  zoq::testing::write_target_files(out / "source", files);
  const auto signed_ = zoq::testing::sign_engine_release(out / "signed", out / "source");
  const fs::path build = zoq::testing::write_registrable_build(out / "disk");
  zoq::testing::HttpsServer server(signed_.mirror);

  ordered_json ready = zoq::testing::served_repository_json(server, signed_);
  ready["build"] = build.string();
  ready["buildId"] = zoq::testing::valid_build_manifest().build_id;
  ready["markup"] = kMarkup;
  ready["release"] = release.manifest.release_id;
  ready["sha256"] = release.release_target.sha256;
  ready["plugins"] = plugins;
  ready["content"] = content;
  zoq::testing::print_json_line(ready);
  zoq::testing::answer_e2e_commands(server);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: zoq-e2e-package-server OUT_DIR\n");
    return 2;
  }
  return zoq::testing::run_e2e_tool([&] { return serve(fs::absolute(argv[1])); });
}
