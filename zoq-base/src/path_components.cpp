#include "zoq/base/path_components.hpp"

#include <algorithm>

namespace zoq {

std::vector<std::string_view> path_components(std::string_view path) {
  std::vector<std::string_view> out;
  std::size_t i = 0;
  if (!path.empty() && path.front() == '/') {
    out.push_back(path.substr(0, 1));
    i = 1;
  }
  while (i < path.size()) {
    const std::size_t end = std::min(path.find('/', i), path.size());
    const std::string_view part = path.substr(i, end - i);
    if (!part.empty() && part != ".") out.push_back(part);
    i = end + 1;
  }
  return out;
}

bool path_components_equal(std::string_view a, std::string_view b) {
  return path_components(a) == path_components(b);
}

bool path_starts_with_components(std::string_view path, std::string_view root) {
  const auto p = path_components(path);
  const auto r = path_components(root);
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

int compare_path_components(std::string_view a, std::string_view b) {
  const auto x = path_components(a);
  const auto y = path_components(b);
  const std::size_t n = std::min(x.size(), y.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (const int c = x[i].compare(y[i]); c != 0) return c < 0 ? -1 : 1;
  }
  if (x.size() == y.size()) return 0;
  return x.size() < y.size() ? -1 : 1;
}

}  // namespace zoq
