// Signed archive transfer of a 1 GiB archive into the cache, over loopback
// HTTPS and from a local mirror, beside `curl` to a file plus `sha256sum` of
// it in the same run (the goal: at least 0.9 of their throughput). Our time
// includes the verifying re-read before the rename. Peak RSS is the process's
// high-water mark after each transfer: it stays flat (one 128 KiB buffer and
// the transport's chunks), never the archive.
//
//   archive_transfer_bench [--size-mib=N]   (default 1024)
#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cstdlib>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "zoq/distribution/archive/verified_archive.hpp"
#include "zoq/distribution/repository/trusted_repository.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zoq::distribution;

// The server is declared last and so destroyed first, before the directory that holds the mirror
// it serves.
struct Setup {
  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease release;
  zoq::testing::SignedMirror signed_;
  std::unique_ptr<zoq::testing::HttpsServer> server;
};
// Global because the benchmark functions receive only their State; main fills it before running
// them.
Setup* setup = nullptr;
std::uint64_t size_mib = 1024;

double peak_rss_mib() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  // Linux reports ru_maxrss in KiB, so 204800 becomes 200 MiB.
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void transfer_once(benchmark::State& state, bool https) {
  const Target& target = setup->release.archives[0];
  // A new home for every call, so the trust state and the cache start out empty.
  zoq::testing::TempDir home;
  const repository::OfficialOrigin origin{"distribution.zoq.example", std::nullopt};
  repository::HttpsClientOptions client;
  // The client needs the test server's own CA file to accept its certificate.
  client.ca_file = setup->server->ca_file();
  auto repo = https ? repository::open_trusted_https_repository(setup->server->base_url(), setup->signed_.trusted_root,
                                                                home / "trust", origin, client)
                    : repository::open_trusted_local_repository(setup->signed_.mirror, setup->signed_.trusted_root,
                                                                home / "trust");
  if (!repo) throw std::runtime_error(repo.error().display());
  auto cache = open_archive_cache_under(home.path());
  // The repository and cache are opened above, so the loop times the transfer and not the opening.
  for (auto _ : state) {
    auto archive = transfer_signed_archive(*repo, *cache, target, {});
    if (!archive) throw std::runtime_error(archive.error().display());
    state.PauseTiming();
    // Clears the finished archive, untimed, so the next pass has to transfer it again.
    fs::remove(archive->path);
    state.ResumeTiming();
  }
  // Two passes over a 1 GiB target count as 2 GiB, from which the library derives the throughput.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size));
  state.counters["peak_rss_MiB"] = peak_rss_mib();
}

void curl_and_sha256sum(benchmark::State& state, bool https) {
  const Target& target = setup->release.archives[0];
  zoq::testing::TempDir out;
  // Nothing is inserted between the base URL and "targets/", so the base URL has to end in a
  // slash.
  const std::string url = https ? setup->server->base_url() + "targets/" + target.path
                                : "file://" + (setup->signed_.mirror / "targets" / target.path).string();
  // The --fail option turns an HTTP error into a failing exit code, and && passes on a failure of
  // either program. The checksum reads the written file back, as the verifying pass does on our
  // side. No cleanup is needed between passes because curl overwrites its output.
  const std::string command = fmt::format("curl -sS --fail --cacert '{}' -o '{}' '{}' && sha256sum '{}' > /dev/null",
                                          setup->server->ca_file().string(), (out / "a.zip").string(), url,
                                          (out / "a.zip").string());
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) throw std::runtime_error("curl failed");
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * target.size));
}

void BM_TransferHttps(benchmark::State& state) { transfer_once(state, true); }
void BM_CurlSha256sumHttps(benchmark::State& state) { curl_and_sha256sum(state, true); }
void BM_TransferMirror(benchmark::State& state) { transfer_once(state, false); }
void BM_CurlSha256sumMirror(benchmark::State& state) { curl_and_sha256sum(state, false); }
// Wall-clock time is essential for the comparison: curl and sha256sum run as child processes,
// whose work would not show in this process's own CPU time. The count is fixed at 2 because a
// single pass moves a whole archive.
BENCHMARK(BM_TransferHttps)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlSha256sumHttps)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_TransferMirror)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();
BENCHMARK(BM_CurlSha256sumMirror)->Unit(benchmark::kSecond)->Iterations(2)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  for (int i = 1; i < argc; ++i) {
    // The prefix is 11 characters long, so the number starts at offset 11. A value that is not a
    // number makes stoull throw and ends the run.
    if (std::strncmp(argv[i], "--size-mib=", 11) == 0) size_mib = std::stoull(argv[i] + 11);
  }
  setup = new Setup;
  zoq::testing::EngineReleaseOptions options;
  // The default of 1024 gives 1,073,741,824 bytes of padding.
  options.padding_bytes = size_mib * 1024 * 1024;
  setup->release = zoq::testing::write_engine_release(setup->dir / "source", options);
  setup->signed_ = zoq::testing::sign_engine_release(setup->dir / "signed", setup->dir / "source");
  // The runs read only the signed mirror, so the source's large archive need not take up disk
  // space meanwhile. Signing has to come first because it reads the source.
  fs::remove_all(setup->dir / "source");
  setup->server = std::make_unique<zoq::testing::HttpsServer>(setup->signed_.mirror);
  // The peak never falls, so this baseline shows how much of the later figures was already reached
  // during setup.
  fmt::print("archive of {} bytes; peak RSS before any transfer {:.1f} MiB\n", setup->release.archives[0].size,
             peak_rss_mib());
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // Runs the members' destructors, which a plain global pointer would not do on exit.
  delete setup;
}
