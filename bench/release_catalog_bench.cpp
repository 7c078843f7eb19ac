// Reading a full catalog (4096 releases) and selecting the releases of one
// engine target from it, as the update list and the repository view do.
// Two catalogs: releases spread over six targets, and the worst case for the
// selection where every release is built for the one target asked for.
#include <benchmark/benchmark.h>

#include <string>

#include <fmt/format.h>

#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/testing/release_fixtures.hpp"

namespace {

using namespace zoq::distribution;

// Keeps the fixture's catalog fields but replaces its releases with max_catalog_releases generated
// ones. With one_target set, the entries keep whatever target make_catalog_entry gave them;
// otherwise platform and architecture are overwritten.
std::string catalog_text(bool one_target) {
  Catalog catalog = zoq::testing::valid_catalog();
  catalog.releases.clear();
  constexpr Platform platforms[] = {Platform::linux_, Platform::windows, Platform::macos};
  constexpr Architecture architectures[] = {Architecture::x86_64, Architecture::aarch64};
  for (std::size_t i = 0; i < max_catalog_releases; ++i) {
    // Versions out of order, with ties, so the sort has work to do.
    const auto version = fmt::format("{}.{}.{}", (i * 7) % 13, (i * 31) % 97, i % 5);
    // The multiplication scatters the first number so ids do not rise with i: 0 gives zoq-0000-0
    // and 1 gives zoq-8962-1. Remainders can repeat, so the trailing i is what keeps each id
    // unique.
    auto entry = zoq::testing::make_catalog_entry(fmt::format("zoq-{:04}-{}", (i * 2654435761u) % 10007, i), version);
    if (!one_target) {
      // The pair repeats every six entries. Linux on x86_64 comes up when i % 6 is 0, which is 683
      // of 4,096 entries, while i = 4 gives Windows on aarch64.
      entry.platform = platforms[i % 3];
      entry.architecture = architectures[(i / 3) % 2];
    }
    catalog.releases.push_back(std::move(entry));
  }
  return serialize_catalog(catalog);
}

// Times parse and selection together, with a fresh catalog in each iteration. A failed read must
// return before the dereference below, since SkipWithError only marks the run and does not leave
// the function.
void read_then_select(benchmark::State& state, const std::string& text) {
  std::size_t selected = 0;
  for (auto _ : state) {
    auto catalog = read_catalog(text);
    if (!catalog) {
      state.SkipWithError(catalog.error().display().c_str());
      return;
    }
    const auto entries = select_catalog_releases_for_target(*catalog, Platform::linux_, Architecture::x86_64,
                                                            Configuration::shipping);
    selected = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["document_bytes"] = static_cast<double>(text.size());
  state.counters["selected"] = static_cast<double>(selected);
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

// Parses once before the loop, so only the selection is timed. Comparing it with read_then_select
// on the same text shows how much of that time goes to reading.
void select_only(benchmark::State& state, const std::string& text) {
  const auto catalog = read_catalog(text);
  if (!catalog) {
    state.SkipWithError(catalog.error().display().c_str());
    return;
  }
  std::size_t selected = 0;
  for (auto _ : state) {
    const auto entries = select_catalog_releases_for_target(*catalog, Platform::linux_, Architecture::x86_64,
                                                            Configuration::shipping);
    selected = entries.size();
    benchmark::DoNotOptimize(entries.data());
  }
  state.counters["selected"] = static_cast<double>(selected);
}

void BM_ReadThenSelectSixTargets(benchmark::State& state) {
  // Static, so the text is generated once even when the library calls this function repeatedly to
  // find its iteration count.
  static const std::string text = catalog_text(false);
  read_then_select(state, text);
}
BENCHMARK(BM_ReadThenSelectSixTargets)->Unit(benchmark::kMicrosecond);

void BM_ReadThenSelectOneTarget(benchmark::State& state) {
  static const std::string text = catalog_text(true);
  read_then_select(state, text);
}
BENCHMARK(BM_ReadThenSelectOneTarget)->Unit(benchmark::kMicrosecond);

void BM_SelectOnlySixTargets(benchmark::State& state) {
  static const std::string text = catalog_text(false);
  select_only(state, text);
}
BENCHMARK(BM_SelectOnlySixTargets)->Unit(benchmark::kMicrosecond);

void BM_SelectOnlyOneTarget(benchmark::State& state) {
  static const std::string text = catalog_text(true);
  select_only(state, text);
}
BENCHMARK(BM_SelectOnlyOneTarget)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
