// Shared formatting of module error variants: transparent wrapped errors,
// text payloads and prefixed task failures.
#pragma once

#include <string>
#include <type_traits>
#include <variant>

#include "zoq/base/error_source.hpp"
#include "zoq/core/module_errors.hpp"

namespace zoq::core::detail {

template <class T>
concept WrappedError = std::is_base_of_v<ErrorSource, T>;

// Display of a variant: wrapped errors are transparent, text payloads show
// their text; `prefixed` handles the rest.
template <class Variant, class Prefixed>
std::string display_variant(const Variant& value, Prefixed prefixed) {
  return std::visit(
      [&](const auto& alt) -> std::string {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (WrappedError<T>) {
          return alt.display();
        } else if constexpr (std::is_same_v<T, InvalidText>) {
          return alt.text;
        } else {
          return prefixed(alt);
        }
      },
      value);
}

// Cause of a variant: a transparent variant exposes the wrapped error's own
// cause; a task failure behind a prefix is itself the cause.
template <class Variant>
const ErrorSource* cause_variant(const Variant& value) {
  return std::visit(
      [](const auto& alt) -> const ErrorSource* {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (WrappedError<T>) {
          return alt.cause();
        } else if constexpr (requires { alt.failure; }) {
          return &alt.failure;
        } else {
          return nullptr;
        }
      },
      value);
}

// Debug form: the variant's name and its payload's debug form.
template <class Variant, std::size_t N>
std::string debug_variant(const Variant& value, const char* const (&names)[N]) {
  static_assert(std::variant_size_v<Variant> == N);
  std::string payload = std::visit(
      [](const auto& alt) -> std::string {
        using T = std::decay_t<decltype(alt)>;
        if constexpr (WrappedError<T>) {
          return alt.debug();
        } else if constexpr (requires { alt.failure; }) {
          return alt.failure.debug();
        } else if constexpr (requires { alt.text; }) {
          return debug_quote(alt.text);
        } else {
          return {};
        }
      },
      value);
  return std::string(names[value.index()]) + "(" + payload + ")";
}

}  // namespace zoq::core::detail
