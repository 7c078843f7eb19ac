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

// The scheme of a URL text (WHATWG scheme syntax: an ASCII letter, then
// letters, digits, '+', '-' or '.', then ':'), lower-cased; nullopt when the
// text has none.
std::optional<std::string> scheme_of(std::string_view text) {
  const auto colon = text.find(':');
  if (colon == std::string_view::npos || colon == 0) return std::nullopt;
  auto alpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (!alpha(text[0])) return std::nullopt;
  for (char c : text.substr(1, colon - 1)) {
    if (!alpha(c) && !(c >= '0' && c <= '9') && c != '+' && c != '-' && c != '.') return std::nullopt;
  }
  std::string scheme(text.substr(0, colon));
  lower_ascii(scheme);
  return scheme;
}

bool is_special_scheme(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

}  // namespace

std::expected<RepositoryUrl, DistributionError> parse_repository_url(std::string_view raw) {
  auto unparsable = [] { return std::unexpected(DistributionError::invalid("invalid HTTPS repository URL")); };
  auto refused = [] { return std::unexpected(DistributionError::invalid(https_rule_message)); };

  while (!raw.empty() && static_cast<unsigned char>(raw.front()) <= 0x20) raw.remove_prefix(1);
  while (!raw.empty() && static_cast<unsigned char>(raw.back()) <= 0x20) raw.remove_suffix(1);
  std::string cleaned;
  cleaned.reserve(raw.size());
  for (char c : raw) {
    if (c != '\t' && c != '\n' && c != '\r') cleaned.push_back(c);
  }
  // Without a base URL, a text without a scheme is no URL.
  const auto scheme = scheme_of(cleaned);
  if (!scheme) return unparsable();
  std::string_view rest = std::string_view(cleaned).substr(scheme->size() + 1);
  const bool special = is_special_scheme(*scheme);
  // A file URL may have an empty host, and a URL of a non-special scheme
  // without "//" has an opaque path: both parse, and neither is https.
  if (*scheme == "file" || (!special && !rest.starts_with("//"))) return refused();
  // After the scheme of a special URL any run of '/' and '\' leads to the
  // authority: "https:h/" and "https:///h/" name the host h.
  if (special) {
    while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.remove_prefix(1);
  } else {
    rest.remove_prefix(2);
  }

  std::string text;
  text.reserve(scheme->size() + 3 + rest.size());
  text.append(*scheme).append("://");
  bool in_path = true;
  for (unsigned char c : rest) {
    if (c == '?' || c == '#') in_path = false;
    if (c == '\\' && in_path && special) {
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
  // A non-special URL may have an empty host.
  const unsigned flags = CURLU_NON_SUPPORT_SCHEME | (special ? 0u : CURLU_NO_AUTHORITY);
  if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), flags) != CURLUE_OK) return unparsable();
  auto host = url_part(url.get(), CURLUPART_HOST);
  if (special && (!host || host->empty())) return unparsable();
  if (*scheme != "https") return refused();
  lower_ascii(*host);
  // WHATWG keeps no difference between an empty user name or password and
  // none: "https://:@h/" has neither.
  auto user = url_part(url.get(), CURLUPART_USER);
  auto password = url_part(url.get(), CURLUPART_PASSWORD);
  auto port = url_part(url.get(), CURLUPART_PORT);
  auto path = url_part(url.get(), CURLUPART_PATH).value_or("/");
  if (path.empty()) path = "/";
  // curl reports an empty query or fragment as absent: a bare '?' or '#' counts.
  const bool query_or_fragment = text.find_first_of("?#") != std::string::npos;
  if ((user && !user->empty()) || (password && !password->empty()) || query_or_fragment || path.back() != '/') {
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
