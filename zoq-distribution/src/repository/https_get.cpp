/*
 * Performs a GET of an https URL given by the caller and hands back the response whatever its
 * status, leaving the caller to judge the code. https_get checks the URL, starts an HttpExchange,
 * which returns once the final head is in, and wraps it in an adapter whose next() drives the rest
 * of the transfer as the caller reads.
 */
#include "zoq/distribution/repository/https_get.hpp"

#include <charconv>

#include "http_exchange.hpp"
#include "url_parts.hpp"

namespace zoq::distribution::repository {

namespace {

class ExchangeResponse final : public HttpsResponse {
 public:
  explicit ExchangeResponse(std::unique_ptr<HttpExchange> exchange) : exchange_(std::move(exchange)) {}
  long status() const override { return exchange_->status(); }
  std::optional<std::uint64_t> declared_length() const override {
    const auto text = exchange_->header("Content-Length");
    if (!text || text->empty()) return std::nullopt;
    std::uint64_t value = 0;
    const auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    // Digits must fill the whole value: "12 " or "5, 5" stops the parse early and counts as no
    // length, as does a number too large for 64 bits.
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
  }
  std::expected<std::optional<std::string>, std::string> next() override { return exchange_->next(); }

 private:
  std::unique_ptr<HttpExchange> exchange_;
};

}  // namespace

std::expected<std::shared_ptr<HttpClient>, std::string> build_publisher_client(HttpsClientOptions options) {
  if (!(curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_SSL))
    return std::unexpected(std::string("the HTTP client has no TLS support"));
  return std::make_shared<HttpClient>(std::move(options));
}

std::expected<std::unique_ptr<HttpsResponse>, std::string> https_get(const std::shared_ptr<HttpClient>& client,
                                                                     const std::string& url) {
  const auto parts = parse_url_parts(url);
  if (!parts || parts->scheme != "https" || !parts->host || parts->credentials)
    return std::unexpected(std::string("not an https URL without credentials"));
  auto exchange = HttpExchange::start(client, url, {});
  if (!exchange) return std::unexpected(std::move(exchange).error());
  return std::make_unique<ExchangeResponse>(std::move(*exchange));
}

}  // namespace zoq::distribution::repository
