// TUF client: a full load of a 10,000-target repository through the file
// transport plus one target read, beside the floor of that load (reading the
// four metadata files, parsing them, writing the canonical form of each
// "signed" and checking one signature per role). The load is also run over
// loopback HTTPS through the repository transport, beside tuf-js loading the
// same repository from the same HTTPS test server (given its test CA) in the
// same run (one load, timed by the peer itself; it takes minutes on this
// repository). The ratios are printed at the end; ZOQ_TUF_BENCH_NO_PEER=1
// leaves out the peer.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "floor_ratio.hpp"
#include "tuf/canonical_json.hpp"
#include "tuf/crypto.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/distribution/metadata/strict_json.hpp"
#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/repository/repository_transport.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"
#include "zoq/distribution/tuf/loader.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace fs = std::filesystem;
using namespace zoq::distribution::tuf;

namespace {

fs::path repository;
constexpr const char* target = "plugins/artifacts/p7/v7/artifact.json";

zoq::testing::HttpsServer* server = nullptr;  // serves the fixtures' directory

// Over the file transport, or over HTTPS through the repository transport
// (the stack an opened HTTPS repository uses), into an empty store.
void load_and_read_once(const fs::path& store, bool https = false) {
  LoaderConfig config;
  config.initial_root = zoq::testing::read_file(repository / "root.json");
  if (https) {
    zoq::distribution::repository::HttpsClientOptions options;
    options.ca_file = server->ca_file();
    config.metadata_base_url = server->base_url() + "large/good/metadata/";
    config.targets_base_url = server->base_url() + "large/good/targets/";
    auto client = zoq::distribution::repository::build_https_client(config.metadata_base_url,
                                                                    config.targets_base_url, options);
    if (!client) throw std::runtime_error(client.error().display());
    config.transport = std::make_unique<zoq::distribution::repository::RepositoryTransport>(
        zoq::distribution::repository::new_repository_transport(*client, config.targets_base_url));
  } else {
    config.metadata_base_url = "file://" + (repository / "good/metadata").string() + "/";
    config.targets_base_url = "file://" + (repository / "good/targets").string() + "/";
    config.transport = std::make_unique<FileTransport>();
  }
  config.metadata_store = store;
  auto repo = load(std::move(config));
  if (!repo) throw std::runtime_error(repo.error().message());
  auto stream = repo->read_target(*TargetName::from_path(target));
  if (!stream || !*stream) throw std::runtime_error("target missing");
  std::size_t bytes = 0;
  for (;;) {
    auto chunk = (**stream)->next();
    if (!chunk) throw std::runtime_error(chunk.error().display());
    if (!*chunk) break;
    bytes += (*chunk)->size();
  }
  benchmark::DoNotOptimize(bytes);
}

// A fresh store for each load, made and removed outside the timed work: the
// removal of a test directory is no part of a load.
void load_and_read_once_timed(zoq::bench::FloorRatio& ratio, bool https) {
  zoq::testing::TempDir store;
  ratio.work([&] { load_and_read_once(store.path(), https); });
}

void load_floor_once();

// Each iteration times the load, then its floor, so the row carries floor_ms
// and the ratio from the same moments of a shared machine.
void BM_TufLoad10000TargetsAndReadOne(benchmark::State& state) {
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    load_and_read_once_timed(ratio, false);
    ratio.floor(load_floor_once);
  }
}
BENCHMARK(BM_TufLoad10000TargetsAndReadOne)->Unit(benchmark::kMillisecond)->UseManualTime();

void BM_TufLoad10000TargetsAndReadOneOverHttps(benchmark::State& state) {
  zoq::bench::FloorRatio ratio(state);
  for (auto _ : state) {
    load_and_read_once_timed(ratio, true);
    ratio.floor(load_floor_once);
  }
}
BENCHMARK(BM_TufLoad10000TargetsAndReadOneOverHttps)->Unit(benchmark::kMillisecond)->UseManualTime();

// The work no load can skip: read, parse, canonical form, one signature per
// role (the first signature, by the key the root lists under its id).
void load_floor_once() {
  using zoq::distribution::JsonValue;
  const fs::path metadata = repository / "good/metadata";
  std::optional<JsonValue> root;
  for (const char* name : {"1.root.json", "timestamp.json", "snapshot.json", "targets.json"}) {
    const std::string bytes = zoq::testing::read_file(metadata / name);
    auto document = zoq::distribution::parse_strict_json_document(bytes, bytes.size());
    if (!document) throw std::runtime_error(document.error().display());
    const JsonValue& signed_value = *document->find("signed");
    auto canonical = canonical_json(signed_value);
    if (!canonical) throw std::runtime_error(canonical.error());
    const JsonValue& signature = document->find("signatures")->as_array().front();
    if (!root) root = signed_value;
    const JsonValue& key = *root->find("keys")->find(signature.find("keyid")->as_string());
    const Key public_key{key.find("keytype")->as_string(), key.find("scheme")->as_string(),
                         key.find("keyval")->find("public")->as_string()};
    if (!verify_signature(public_key, signature.find("sig")->as_string(), *canonical))
      throw std::runtime_error(std::string(name) + ": signature does not verify");
  }
}

void BM_TufLoadFloor(benchmark::State& state) {
  for (auto _ : state) load_floor_once();
}
BENCHMARK(BM_TufLoadFloor)->Unit(benchmark::kMillisecond);

template <class Run>
double elapsed_ms(Run run) {
  const auto start = std::chrono::steady_clock::now();
  run();
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

struct Means {
  double file = 0;
  double https = 0;
  double floor = 0;
};

// Each load into a fresh store, timed without the store's removal, and each
// followed by its floor, as in the rows above: the disk and a shared machine
// treat both sides alike.
Means mean_loads_and_floor(int runs) {
  load_and_read_once(zoq::testing::TempDir().path(), false);
  load_floor_once();
  Means means;
  for (int i = 0; i < runs; ++i) {
    for (bool https : {false, true}) {
      zoq::testing::TempDir store;
      (https ? means.https : means.file) += elapsed_ms([&] { load_and_read_once(store.path(), https); }) / runs;
      means.floor += elapsed_ms(load_floor_once) / (2 * runs);
    }
  }
  return means;
}

}  // namespace

int main(int argc, char** argv) {
  zoq::testing::TempDir fixtures;
  const std::string out = "'" + fixtures.path().string() + "'";
  if (zoq::testing::run_tuf_peer("generate.mjs", out + " large 10000") != 0) {
    std::fprintf(stderr, "tuf_bench: the TUF peer could not generate the repository (run scripts/setup)\n");
    return 1;
  }
  repository = fixtures.path() / "large";
  // The peer's ten thousand new files would otherwise be written back during
  // the first loads, whose flushes would wait for them.
  if (auto synced = zoq::sync_file_system(fixtures.path()); !synced) {
    std::fprintf(stderr, "tuf_bench: cannot flush the fixtures: %s\n", synced.error().message().c_str());
    return 1;
  }
  zoq::testing::HttpsServer https_server(fixtures.path());
  server = &https_server;

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The same work, timed here so that it sits beside the floor and the peer.
  const Means means = mean_loads_and_floor(10);
  const double ours = means.file;
  const double ours_https = means.https;
  const double floor = means.floor;
  fmt::print("10,000-target load + one target read: {:.2f} ms; its floor {:.2f} ms; load / floor = {:.2f}x\n", ours,
             floor, ours / floor);
  fmt::print("the same over loopback HTTPS: {:.2f} ms; HTTPS / file = {:.2f}x; HTTPS / floor = {:.2f}x\n", ours_https,
             ours_https / ours, ours_https / floor);
  if (const char* skip = std::getenv("ZOQ_TUF_BENCH_NO_PEER"); skip && std::string_view(skip) == "1") return 0;

  // tuf-js reads the same HTTPS server, trusting its test CA.
  const std::string command = "cd '" + zoq::testing::tuf_peer_directory().string() + "' && ZOQ_PEER_BASE_URL='" +
                              https_server.base_url() + "' NODE_EXTRA_CA_CERTS='" + https_server.ca_file().string() +
                              "' node verify.mjs " + out + " --time large 1";  // one tuf-js load takes minutes
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, pipe)) output += buffer;
    ::pclose(pipe);
  }
  auto peer = nlohmann::json::parse(output, nullptr, false);
  if (peer.is_discarded() || !peer.contains("load_ms")) {
    std::fprintf(stderr, "tuf_bench: tuf-js timing failed: %s\n", output.c_str());
    return 1;
  }
  const double theirs = peer["load_ms"].get<double>();
  fmt::print("10,000-target load + one target read over the same loopback HTTPS server: zoq {:.2f} ms, tuf-js {:.2f} ms, "
             "tuf-js / zoq = {:.1f}x (zoq over the file transport: {:.2f} ms)\n",
             ours_https, theirs, theirs / ours_https, ours);
  return 0;
}
