// TUF client: a full load of a 10,000-target repository through the file
// transport plus one target read, beside tuf-js loading the same repository
// from a loopback HTTP server in the same run (one load, timed by the peer
// itself; it takes minutes on this repository), then the ratio is printed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "zoq/distribution/tuf/file_transport.hpp"
#include "zoq/distribution/tuf/loader.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace fs = std::filesystem;
using namespace zoq::distribution::tuf;

namespace {

fs::path repository;
constexpr const char* target = "plugins/artifacts/p7/v7/artifact.json";

void load_and_read_once() {
  zoq::testing::TempDir store;
  LoaderConfig config;
  config.initial_root = zoq::testing::read_file(repository / "root.json");
  config.metadata_base_url = "file://" + (repository / "good/metadata").string() + "/";
  config.targets_base_url = "file://" + (repository / "good/targets").string() + "/";
  config.transport = std::make_unique<FileTransport>();
  config.metadata_store = store.path();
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

void BM_TufLoad10000TargetsAndReadOne(benchmark::State& state) {
  for (auto _ : state) load_and_read_once();
}
BENCHMARK(BM_TufLoad10000TargetsAndReadOne)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  zoq::testing::TempDir fixtures;
  const std::string out = "'" + fixtures.path().string() + "'";
  if (zoq::testing::run_tuf_peer("generate.mjs", out + " large 10000") != 0) {
    std::fprintf(stderr, "tuf_bench: the TUF peer could not generate the repository (run scripts/setup)\n");
    return 1;
  }
  repository = fixtures.path() / "large";

  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  // The same work, timed here so that it sits beside the peer's figure.
  constexpr int runs = 10;
  load_and_read_once();
  auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < runs; ++i) load_and_read_once();
  const double ours = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count() / runs;

  const std::string command = "cd '" + zoq::testing::tuf_peer_directory().string() + "' && node verify.mjs " + out +
                              " --time large 1";  // one tuf-js load takes minutes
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
  fmt::print("10,000-target load + one target read: zoq {:.2f} ms (file transport), tuf-js {:.2f} ms (loopback HTTP), "
             "tuf-js / zoq = {:.1f}x\n",
             ours, theirs, theirs / ours);
  return 0;
}
