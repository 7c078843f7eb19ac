/*
 * Serves repository files over https, but only from below the two configured base URLs, metadata
 * and targets. A fetch first passes the scope check, then starts an exchange on the shared client,
 * and its status decides the outcome: a stream for 200, a file-not-found error for 404, a general
 * error for the rest. The stream keeps the exchange alive and passes its chunks on, turning the
 * client's error text into transport errors that carry the URL.
 */
#include "zoq/distribution/repository/https_transport.hpp"

#include <charconv>
#include <cstdint>

#include "repository/http_exchange.hpp"
#include "repository/http_status.hpp"
#include "repository/url_parts.hpp"
#include "zoq/base/error_source.hpp"

namespace zoq::distribution::repository {
namespace {

using tuf::TransportError;
using tuf::TransportErrorKind;

// The declared Content-Length when it is plain decimal digits.
std::optional<std::uint64_t> declared_length(const HttpExchange& exchange) {
  auto text = exchange.header("content-length");
  if (!text || text->empty()) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), value);
  // An overflowing number or trailing text such as "10x" gives no hint rather than a wrong one.
  if (ec != std::errc() || end != text->data() + text->size()) return std::nullopt;
  return value;
}

class HttpsStream final : public tuf::ChunkStream {
 public:
  // The length is read through the member exchange_, since the parameter has already been moved
  // from. This relies on exchange_ being declared before declared_, because members initialise in
  // declaration order.
  HttpsStream(std::unique_ptr<HttpExchange> exchange, std::string url)
      : exchange_(std::move(exchange)), url_(std::move(url)), declared_(declared_length(*exchange_)) {}
  std::expected<std::optional<std::string>, TransportError> next() override {
    auto chunk = exchange_->next();
    if (!chunk) return std::unexpected(TransportError(TransportErrorKind::Other, url_, chunk.error()));
    return std::move(*chunk);
  }
  std::optional<std::uint64_t> size_hint() const override { return declared_; }

 private:
  std::unique_ptr<HttpExchange> exchange_;
  std::string url_;
  std::optional<std::uint64_t> declared_;
};

bool under(const UrlParts& url, std::string_view base_text) {
  auto base = parse_url_parts(base_text);
  // A base URL that does not parse contains nothing, so every URL tested against it is refused.
  return base && same_origin(url, *base) && url.normalised_path.starts_with(base->normalised_path);
}

}  // namespace

std::string HttpsTransport::describe() const {
  return "HttpsTransport { client: HttpClient, metadata: " + debug_quote(metadata_) +
         ", targets: " + debug_quote(targets_) + " }";
}

std::expected<std::unique_ptr<tuf::ChunkStream>, TransportError> HttpsTransport::fetch(const std::string& url) const {
  return https_fetch(*this, url);
}

std::expected<HttpsTransport, DistributionError> build_https_client(std::string metadata, std::string targets,
                                                                    HttpsClientOptions options) {
  if (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL) {
    return HttpsTransport(std::make_shared<HttpClient>(std::move(options)), std::move(metadata), std::move(targets));
  }
  return std::unexpected(DistributionError::trust("the HTTP client has no TLS support"));
}

bool url_in_repository_scope(const HttpsTransport& transport, std::string_view url) {
  auto parts = parse_url_parts(url);
  // A query or fragment is refused outright, even on a path that lies under one of the bases.
  if (!parts || parts->scheme != "https" || !parts->host || parts->credentials || parts->query || parts->fragment)
    return false;
  return under(*parts, transport.metadata()) || under(*parts, transport.targets());
}

std::expected<std::unique_ptr<tuf::ChunkStream>, TransportError> https_fetch(const HttpsTransport& transport,
                                                                             const std::string& url) {
  // The check comes before the exchange starts, so a URL out of scope causes no network traffic.
  if (!url_in_repository_scope(transport, url))
    return std::unexpected(TransportError(TransportErrorKind::Other, "repository URL outside configured scope"));
  auto exchange = HttpExchange::start(transport.client(), url, {});
  if (!exchange) return std::unexpected(TransportError(TransportErrorKind::Other, url, exchange.error()));
  const long status = (*exchange)->status();
  if (status == 200) return std::make_unique<HttpsStream>(std::move(*exchange), url);
  // An absent file gets its own kind so that callers can tell it from a failed request. Any other
  // status, including successes such as 204, ends in the general error below.
  if (status == 404) return std::unexpected(TransportError(TransportErrorKind::FileNotFound, url));
  return std::unexpected(
      TransportError(TransportErrorKind::Other, url, "unexpected HTTP status " + status_with_reason(status)));
}

}  // namespace zoq::distribution::repository
