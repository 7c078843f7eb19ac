/*
 * Splits URLs with curl's parser into parts that can be compared, and swaps the path of a URL.
 * Parsing keeps the path as written, and a normalised copy is computed here beside it. Where curl
 * does not report an empty query, fragment or user name, the original text is searched instead.
 */
#include "repository/url_parts.hpp"

#include <curl/curl.h>

#include <memory>
#include <vector>

namespace zoq::distribution::repository {
namespace {

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlDeleter>;

// Copies one part out of curl's buffer and frees that buffer. A part that is absent and a part
// that cannot be read both give nullopt.
std::optional<std::string> part(CURLU* url, CURLUPart which, unsigned flags = 0) {
  char* text = nullptr;
  if (curl_url_get(url, which, &text, flags) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

// Changes ASCII letters only, so the result does not depend on the locale.
void lower(std::string& text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
}

// Only "%2e" and "%2E" are decoded, so ".%2e" counts as "..", while other escapes stay as text and
// make the comparison fail.
bool is_dot(std::string_view segment, int dots) {
  std::string plain;
  for (std::size_t i = 0; i < segment.size(); ++i) {
    if (segment[i] == '%' && i + 2 < segment.size() && segment[i + 1] == '2' &&
        (segment[i + 2] == 'e' || segment[i + 2] == 'E')) {
      plain.push_back('.');
      i += 2;
    } else {
      plain.push_back(segment[i]);
    }
  }
  return plain == (dots == 1 ? "." : "..");
}

// "/a/b/../c" gives "/a/c", "/a/.." gives "/", and "/a/%2E%2e/b" gives "/b". A path that ends in a
// dot segment names a directory, so "/a/b/.." keeps a slash and gives "/a/".
std::string remove_dot_segments(std::string_view path) {
  std::vector<std::string_view> out;
  bool trailing = false;
  std::size_t start = 1;  // paths from curl begin with "/"
  while (start <= path.size()) {
    std::size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    std::string_view segment = path.substr(start, end - start);
    trailing = end == path.size();
    if (is_dot(segment, 1)) {
      trailing = true;
    } else if (is_dot(segment, 2)) {
      // A ".." with nothing left to remove is dropped, so the result cannot rise above the root.
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else {
      out.push_back(segment);
      trailing = false;
    }
    // For a path ending in "/", start then equals the size and one more round adds an empty
    // segment, which keeps the closing slash.
    start = end + 1;
  }
  std::string result;
  for (auto segment : out) {
    result += "/";
    result += segment;
  }
  if (trailing || result.empty()) result += "/";
  return result;
}

UrlHandle parse(std::string_view url) {
  UrlHandle handle(curl_url());
  if (!handle) return nullptr;
  const std::string text(url);
  // curl reads a C string and would stop at an embedded NUL, judging a shorter URL than the caller
  // holds.
  if (text.find('\0') != std::string::npos) return nullptr;
  // CURLU_PATH_AS_IS leaves dot segments in place for remove_dot_segments, and the other flag
  // admits schemes that curl cannot transfer.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME | CURLU_PATH_AS_IS) != CURLUE_OK)
    return nullptr;
  return handle;
}

}  // namespace

std::optional<UrlParts> parse_url_parts(std::string_view url) {
  auto handle = parse(url);
  if (!handle) return std::nullopt;
  UrlParts parts;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  if (!scheme) return std::nullopt;
  parts.scheme = *scheme;
  lower(parts.scheme);
  parts.host = part(handle.get(), CURLUPART_HOST);
  if (parts.host) {
    lower(*parts.host);
    if (parts.host->empty()) parts.host.reset();
  }
  parts.port = part(handle.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT);
  parts.path = part(handle.get(), CURLUPART_PATH).value_or("/");
  if (parts.path.empty() || parts.path.front() != '/') parts.path = "/" + parts.path;
  parts.normalised_path = remove_dot_segments(parts.path);
  parts.credentials = part(handle.get(), CURLUPART_USER).has_value() || part(handle.get(), CURLUPART_PASSWORD).has_value();
  // curl reports an empty query or fragment as absent; the text decides.
  const std::size_t hash = url.find('#');
  parts.fragment = hash != std::string_view::npos;
  parts.query = url.substr(0, hash).find('?') != std::string_view::npos;
  if (!parts.credentials) {
    // "https://@host/" has an empty user name that curl drops.
    const std::size_t authority = url.find("//");
    if (authority != std::string_view::npos) {
      const std::size_t end = url.find_first_of("/?#", authority + 2);
      parts.credentials = url.substr(authority + 2, end - authority - 2).find('@') != std::string_view::npos;
    }
  }
  return parts;
}

// Expects parts from parse_url_parts, whose scheme and host are already lower case. Two absent
// hosts compare equal.
bool same_origin(const UrlParts& a, const UrlParts& b) {
  return a.scheme == b.scheme && a.host == b.host && a.port == b.port;
}

std::optional<std::string> replace_url_path(std::string_view url, const std::string& path) {
  auto handle = parse(url);
  if (!handle) return std::nullopt;
  // Without CURLU_URLENCODE curl does not escape the path, so the caller must pass it already
  // escaped.
  if (curl_url_set(handle.get(), CURLUPART_PATH, path.c_str(), CURLU_PATH_AS_IS) != CURLUE_OK) return std::nullopt;
  return part(handle.get(), CURLUPART_URL);
}

}  // namespace zoq::distribution::repository
