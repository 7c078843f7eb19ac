// zoq-e2e-release-server: a signed engine release (write_engine_release,
// signed by the TUF peer) served by the loopback HTTPS test server, for the
// page's browser tests over the real back end. Test-only.
//
//   zoq-e2e-release-server OUT_DIR [--padding BYTES] [--docs-padding BYTES]
//                          [--next-version VERSION]
//
// The paddings are pseudo-random bytes in the runtime and the docs archive,
// so that a transfer can be watched and cancelled part-way. With
// --next-version the stable channel also lists release "zoq-VERSION" of the
// same build (without paddings), as an upgrade of the first.
//
// Prints one JSON line once serving: {"url", "trustedRoot", "caFile",
// "release", "sha256", "archives": [{path, size, sha256}, ...]}, with
// --next-version also "next": {"release", "sha256", "archives"}. Then reads
// commands, one a line, each answered by one JSON line:
//   throttle CHUNK SECONDS   archives are sent in CHUNK-byte pieces with that
//                            pause between them (CHUNK 0: at full speed)
//   requests                 every request so far [{path, range}, ...]
// Ends at end of standard input.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>

#include <nlohmann/json.hpp>

#include "zoq/testing/e2e_tool.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"

namespace {

namespace fs = std::filesystem;

nlohmann::ordered_json target_json(const zoq::distribution::Target& target) {
  return {{"path", target.path}, {"size", target.size}, {"sha256", target.sha256}};
}

nlohmann::ordered_json archives_json(const zoq::testing::EngineRelease& release) {
  nlohmann::ordered_json archives = nlohmann::ordered_json::array();
  for (const auto& archive : release.archives) archives.push_back(target_json(archive));
  return archives;
}

int serve(const fs::path& out, const zoq::testing::EngineReleaseOptions& options, const std::string& next_version) {
  const auto release = zoq::testing::write_engine_release(out / "source", options);
  std::optional<zoq::testing::EngineRelease> next;
  if (!next_version.empty()) {
    zoq::testing::EngineReleaseOptions next_options;
    next_options.version = next_version;
    next = zoq::testing::write_engine_release(out / "source", next_options);
    zoq::testing::write_engine_catalog(out / "source", {&release, &*next});
  }
  const auto signed_ = zoq::testing::sign_engine_release(out / "signed", out / "source");
  zoq::testing::HttpsServer server(signed_.mirror);

  nlohmann::ordered_json ready = zoq::testing::served_repository_json(server, signed_);
  ready["release"] = release.manifest.release_id;
  ready["sha256"] = release.release_target.sha256;
  ready["archives"] = archives_json(release);
  if (next)
    ready["next"] = {{"release", next->manifest.release_id}, {"sha256", next->release_target.sha256},
                     {"archives", archives_json(*next)}};
  zoq::testing::print_json_line(ready);

  zoq::testing::answer_e2e_commands(server, [&](const std::string& command, std::istringstream& words,
                                                nlohmann::ordered_json&) {
    if (command != "throttle") return false;
    std::size_t chunk = 0;
    double seconds = 0;
    words >> chunk >> seconds;
    server.clear_scripts();
    if (chunk > 0) server.script("/targets/archives/", {.throttle_chunk = chunk, .throttle_interval = seconds}, true);
    return true;
  });
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  zoq::testing::EngineReleaseOptions options;
  std::string next_version;
  bool usage = argc < 2 || argc % 2 != 0;
  for (int i = 2; !usage && i + 1 < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--padding") {
      options.padding_bytes = std::stoull(argv[i + 1]);
    } else if (option == "--docs-padding") {
      options.docs_padding_bytes = std::stoull(argv[i + 1]);
    } else if (option == "--next-version") {
      next_version = argv[i + 1];
    } else {
      usage = true;
    }
  }
  if (usage) {
    std::fprintf(stderr,
                 "usage: zoq-e2e-release-server OUT_DIR [--padding BYTES] [--docs-padding BYTES] "
                 "[--next-version VERSION]\n");
    return 2;
  }
  return zoq::testing::run_e2e_tool([&] { return serve(fs::absolute(argv[1]), options, next_version); });
}
