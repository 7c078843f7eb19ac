/*
 * Asks a server for the rest of an archive from a given byte onwards and hands the body back as a
 * stream of chunks. There are three outcomes: a stream when the response describes exactly the
 * wanted range, an empty optional when there is nothing to resume or the server does not serve the
 * range, and an error for the rest. The headers are checked before a stream exists, so a caller
 * gets no bytes from a mismatched response.
 */
#include "zoq/distribution/repository/archive_range.hpp"

#include <fmt/format.h>

#include "repository/http_exchange.hpp"
#include "repository/http_status.hpp"

namespace zoq::distribution::repository {
namespace {

constexpr std::string_view mismatch = "archive response does not match the signed byte range";

// Owns the exchange, so destroying the stream also ends the transfer. The URL is kept to name the
// source when a read fails midway.
class RangeStream final : public tuf::ChunkStream {
 public:
  RangeStream(std::unique_ptr<HttpExchange> exchange, std::string url)
      : exchange_(std::move(exchange)), url_(std::move(url)) {}
  std::expected<std::optional<std::string>, tuf::TransportError> next() override {
    auto chunk = exchange_->next();
    if (!chunk) return std::unexpected(tuf::TransportError(tuf::TransportErrorKind::Other, url_, chunk.error()));
    return std::move(*chunk);
  }

 private:
  std::unique_ptr<HttpExchange> exchange_;
  std::string url_;
};

bool visible_ascii(std::string_view text) {
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 32 && c <= 126))) return false;
  return true;
}

}  // namespace

std::expected<std::optional<ArchiveRangeBody>, DistributionError> fetch_archive_range(const HttpsTransport& transport,
                                                                                      const std::string& url,
                                                                                      std::uint64_t offset,
                                                                                      std::uint64_t size) {
  if (!url_in_repository_scope(transport, url))
    return std::unexpected(DistributionError::invalid("archive URL outside configured repository"));
  if (offset >= size) return std::nullopt;  // "size - 1" names no byte to resume from

  // The range is left open at its end, as in "bytes=100-". Identity encoding is requested because
  // the offset counts bytes of the archive itself, not of a compressed form of it.
  auto exchange = HttpExchange::start(transport.client(), url,
                                      {fmt::format("Range: bytes={}-", offset), "Accept-Encoding: identity"});
  if (!exchange) return std::unexpected(DistributionError::trust(exchange.error()));
  const long status = (*exchange)->status();
  // 200 means that the server ignored the range and is sending the whole archive, 416 that it
  // refused the range. Neither body can continue at `offset`, so the exchange is dropped.
  if (status == 200 || status == 416) return std::nullopt;
  if (status != 206)
    return std::unexpected(DistributionError::trust("HTTP archive range request returned " + status_with_reason(status)));

  const auto& response = **exchange;
  const auto range = response.header("Content-Range");
  const auto length = response.header("Content-Length");
  // For offset 100 and size 250 the range must read "bytes 100-249/250", and Content-Length, if
  // sent, must be 150. The last byte is size - 1 because positions count from zero. Any
  // Content-Encoding is refused.
  const bool usable = range && visible_ascii(*range) &&
                      *range == fmt::format("bytes {}-{}/{}", offset, size - 1, size) &&
                      !response.header("Content-Encoding") && (!length || *length == fmt::format("{}", size - offset));
  if (!usable) return std::unexpected(DistributionError::invalid(mismatch));
  return std::make_unique<RangeStream>(std::move(*exchange), url);
}

}  // namespace zoq::distribution::repository
