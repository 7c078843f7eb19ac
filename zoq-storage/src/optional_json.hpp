// The JSON form of an optional row field: its value, or null when absent.
#pragma once

#include <optional>

#include <nlohmann/json.hpp>

namespace zoq::storage {

template <class T>
nlohmann::ordered_json optional_json(const std::optional<T>& value) {
  return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json(nullptr);
}

}  // namespace zoq::storage
