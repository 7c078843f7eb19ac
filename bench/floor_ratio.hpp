// A benchmark measured beside its floor in the same run: each iteration times
// the work, then the floor (the standard tool or the bare file work doing the
// same job), and the row reports the work's time with `floor_ms` and `ratio`
// (work over floor) beside it. Alternating the two keeps a shared machine's
// noise on both sides of the ratio. A row may also time a fair floor, the
// standard tools doing every step the work does (hashing and flushing too),
// reported as `fair_floor_ms` and `fair_ratio`.
#pragma once

#include <benchmark/benchmark.h>

#include <chrono>

namespace zoq::bench {

class FloorRatio {
 public:
  explicit FloorRatio(benchmark::State& state) : state_(state) {}
  FloorRatio(const FloorRatio&) = delete;
  FloorRatio& operator=(const FloorRatio&) = delete;
  ~FloorRatio() {
    if (floor_ <= 0 || state_.iterations() == 0) return;
    state_.counters["floor_ms"] = floor_ * 1e3 / static_cast<double>(state_.iterations());
    state_.counters["ratio"] = work_ / floor_;
    if (fair_floor_ <= 0) return;
    state_.counters["fair_floor_ms"] = fair_floor_ * 1e3 / static_cast<double>(state_.iterations());
    state_.counters["fair_ratio"] = work_ / fair_floor_;
  }

  // Times `f` as the iteration's work and reports it as the iteration time
  // (the benchmark must use UseManualTime).
  template <class F>
  void work(F&& f) {
    const double seconds = time(f);
    work_ += seconds;
    state_.SetIterationTime(seconds);
  }

  template <class F>
  void floor(F&& f) {
    floor_ += time(f);
  }

  template <class F>
  void fair_floor(F&& f) {
    fair_floor_ += time(f);
  }

 private:
  template <class F>
  static double time(F& f) {
    const auto start = std::chrono::steady_clock::now();
    f();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }

  benchmark::State& state_;
  double work_ = 0;
  double floor_ = 0;
  double fair_floor_ = 0;
};

}  // namespace zoq::bench
