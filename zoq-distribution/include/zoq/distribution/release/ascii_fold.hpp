// ASCII case folding of metadata texts: A-Z to a-z and nothing else, never
// through the C locale. Pure functions; any thread.
#pragma once

#include <string>
#include <string_view>

namespace zoq::distribution {

inline char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

inline std::string ascii_lower(std::string_view text) {
  std::string folded(text);
  for (auto& c : folded) c = ascii_lower(c);
  return folded;
}

// Equal after folding both sides; allocates nothing.
inline bool ascii_equal_folded(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace zoq::distribution
