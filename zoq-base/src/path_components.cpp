/*
 * Splits paths into components and compares them component by component, so repeated slashes, "."
 * parts and a trailing slash make no difference. The work is purely on text: links are not
 * resolved and ".." stays as it is.
 */
#include "zoq/base/path_components.hpp"

#include <algorithm>

namespace zoq {

// "/usr//lib/./x/" gives "/", "usr", "lib" and "x". The views point into `path`, which must
// outlive them.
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

// "/opt/app/bin" starts with "/opt/app", but "/opt/application" does not. An empty root matches
// every path.
bool path_starts_with_components(std::string_view path, std::string_view root) {
  const auto p = path_components(path);
  const auto r = path_components(root);
  return r.size() <= p.size() && std::equal(r.begin(), r.end(), p.begin());
}

namespace {

// The components path_components gives, one at a time and without a vector:
// sorting thousands of inventory paths compares them often.
class ComponentCursor {
 public:
  explicit ComponentCursor(std::string_view path) : path_(path), root_(!path.empty() && path.front() == '/') {
    if (root_) i_ = 1;
  }
  bool next(std::string_view& part) {
    if (root_) {
      root_ = false;
      part = path_.substr(0, 1);
      return true;
    }
    while (i_ < path_.size()) {
      const std::size_t end = std::min(path_.find('/', i_), path_.size());
      part = path_.substr(i_, end - i_);
      i_ = end + 1;
      if (!part.empty() && part != ".") return true;
    }
    return false;
  }

 private:
  std::string_view path_;
  bool root_;
  std::size_t i_ = 0;
};

}  // namespace

int compare_path_components(std::string_view a, std::string_view b) {
  ComponentCursor x(a);
  ComponentCursor y(b);
  for (;;) {
    std::string_view p;
    std::string_view q;
    const bool more_x = x.next(p);
    const bool more_y = y.next(q);
    // When one path runs out first it is a prefix of the other and sorts before it.
    if (!more_x || !more_y) return more_x == more_y ? 0 : more_x ? 1 : -1;
    // Comparing by component puts "a/b" before "a-b", since "a" is a prefix of "a-b"; comparing
    // whole strings would do the opposite, as '-' is below '/'.
    if (const int c = p.compare(q); c != 0) return c < 0 ? -1 : 1;
  }
}

}  // namespace zoq
