// ZOQ_TRY: propagate the error of a std::expected in one line.
//
//   auto value = ZOQ_TRY(read_thing());    // value of the expected
//   ZOQ_TRY(write_thing());                 // expected<void, E>
//
// On failure the enclosing function returns std::unexpected(error); the
// caller's error type converts from the callee's through its one declared
// converting constructor (for example `InstallError(DistributionError)`).
#pragma once

#include <expected>
#include <type_traits>
#include <utility>

namespace zoq::detail {

struct TryVoid {};

template <class T, class E>
decltype(auto) try_take(std::expected<T, E>&& result) {
  if constexpr (std::is_void_v<T>) {
    return TryVoid{};
  } else {
    return std::move(*result);
  }
}

}  // namespace zoq::detail

#define ZOQ_TRY(...)                                                   \
  ({                                                                   \
    auto zoq_try_result_ = (__VA_ARGS__);                              \
    if (!zoq_try_result_.has_value())                                  \
      return std::unexpected(std::move(zoq_try_result_).error());     \
    ::zoq::detail::try_take(std::move(zoq_try_result_));               \
  })
