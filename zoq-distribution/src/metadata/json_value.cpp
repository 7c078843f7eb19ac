/*
 * Keeps object members sorted with unique keys, the order that find needs for its binary search.
 */
#include "zoq/distribution/metadata/json_value.hpp"

#include <algorithm>

namespace zoq::distribution {

JsonValue JsonValue::make_object(Object members) {
  std::stable_sort(members.begin(), members.end(), [](const Member& a, const Member& b) { return a.first < b.first; });
  Object unique;
  unique.reserve(members.size());
  for (auto& member : members) {
    // The stable sort leaves equal keys in input order, so the last one wins: b:1, a:2, b:3
    // becomes a:2, b:3.
    if (!unique.empty() && unique.back().first == member.first) {
      unique.back() = std::move(member);
    } else {
      unique.push_back(std::move(member));
    }
  }
  return object(std::move(unique));
}

// A value that is not an object gives null, just like an absent key.
const JsonValue* JsonValue::find(std::string_view key) const {
  if (kind() != Kind::object) return nullptr;
  const auto& members = as_object();
  auto it = std::lower_bound(members.begin(), members.end(), key,
                             [](const Member& member, std::string_view k) { return member.first < k; });
  if (it == members.end() || it->first != key) return nullptr;
  return &it->second;
}

}  // namespace zoq::distribution
