// The https repository URL rule over curl's URL parser. curl 7.88 is not a
// WHATWG parser, so the steps it lacks (trimming, tab/newline removal,
// backslashes, case, default port, bare '?' and '#') are done here.
#include <curl/curl.h>

#include <memory>

#include <fmt/format.h>

#include "zoq/distribution/metadata/validation.hpp"

namespace zoq::distribution {
namespace {

constexpr std::string_view https_rule_message =
    "repository URL must be HTTPS with a trailing slash and no credentials, query, or fragment";

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// The part's text, or nullopt when curl reports it absent.
std::optional<std::string> url_part(CURLU* url, CURLUPart part) {
  char* text = nullptr;
  if (curl_url_get(url, part, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string copy(text);
  curl_free(text);
  return copy;
}

void lower_ascii(std::string& text) {
  for (char& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
}

}  // namespace

std::expected<RepositoryUrl, DistributionError> parse_repository_url(std::string_view raw) {
  auto unparsable = [] { return std::unexpected(DistributionError::invalid("invalid HTTPS repository URL")); };
  auto refused = [] { return std::unexpected(DistributionError::invalid(https_rule_message)); };

  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string text;
  text.reserve(raw.size());
  bool in_path = true;
  for (unsigned char c : raw) {
    if (c == '\t' || c == '\n' || c == '\r') continue;
    if (c == '?' || c == '#') in_path = false;
    if (c == '\\' && in_path) {
      text.push_back('/');
    } else if (c <= 0x20 || c >= 0x7f || c == '"' || c == '<' || c == '>' || c == '`' || c == '{' || c == '}') {
      // curl takes a C string and refuses these; WHATWG percent-encodes them.
      text += fmt::format("%{:02X}", c);
    } else {
      text.push_back(static_cast<char>(c));
    }
  }

  std::unique_ptr<CURLU, UrlDeleter> url(curl_url());
  if (!url) return unparsable();
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK) {
    return unparsable();
  }
  auto scheme = url_part(url.get(), CURLUPART_SCHEME);
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (!scheme || !host || host->empty()) return unparsable();
  lower_ascii(*scheme);
  lower_ascii(*host);
  auto user = url_part(url.get(), CURLUPART_USER);
  auto password = url_part(url.get(), CURLUPART_PASSWORD);
  auto port = url_part(url.get(), CURLUPART_PORT);
  auto path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  if (path.empty()) path = "/";
  // curl reports an empty query or fragment as absent: a bare '?' or '#' counts.
  const bool query_or_fragment = text.find_first_of("?#") != std::string::npos;
  if (*scheme != "https" || (user && !user->empty()) || password || query_or_fragment || path.back() != '/') {
    return refused();
  }
  RepositoryUrl result;
  result.host = *host;
  result.path = path;
  result.text = "https://" + *host;
  if (port && *port != "443") result.text += ":" + *port;
  result.text += path;
  return result;
}

}  // namespace zoq::distribution
