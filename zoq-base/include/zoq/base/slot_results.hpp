// The results of run_blocking_for_each's slots: each slot is written by one
// thread, then all are read in slot order by the caller.
//
// A value and an error are kept apart rather than as an expected per slot:
// clang cannot initialise an expected of an aggregate from another expected
// (the converting constructors' constraints recurse), and the instrumented
// fuzz build is clang's.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace zoq {

template <class T, class E>
class SlotResults {
  using Stored = std::conditional_t<std::is_void_v<T>, bool, T>;

 public:
  explicit SlotResults(std::size_t count) : values_(count), errors_(count) {}

  // Slot i's outcome; each slot is set at most once.
  void set(std::size_t i, std::expected<T, E>&& outcome) {
    if (!outcome) {
      errors_[i].emplace(std::move(outcome).error());
    } else if constexpr (!std::is_void_v<T>) {
      values_[i].emplace(std::move(*outcome));
    }
  }

  // Slot i's error, when it failed.
  std::optional<E>& error(std::size_t i) { return errors_[i]; }
  // Slot i's value, when it succeeded (T not void).
  std::optional<Stored>& value(std::size_t i) { return values_[i]; }

 private:
  std::vector<std::optional<Stored>> values_;
  std::vector<std::optional<E>> errors_;
};

}  // namespace zoq
