// One HTTPS GET outside any repository, with the repository client's fixed
// settings (https only, redirects never followed, system or given CA): the
// final response's status and declared length, then its body piece by piece.
// For the launcher's own publisher, whose answers are judged by status and
// size before anything is read.
//
// Threading: one reader per response; `next` blocks (pull it on the blocking
// pool or a command worker).
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zoq/distribution/repository/https_transport.hpp"

namespace zoq::distribution::repository {

class HttpsResponse {
 public:
  virtual ~HttpsResponse() = default;
  virtual long status() const = 0;
  // The Content-Length the server declared, when it declared a valid one.
  virtual std::optional<std::uint64_t> declared_length() const = 0;
  // The next body piece (never empty), nullopt at the end, or the client's
  // error text.
  virtual std::expected<std::optional<std::string>, std::string> next() = 0;
};

// A client of its own (one per publisher); the client's text when it cannot
// be built.
std::expected<std::shared_ptr<HttpClient>, std::string> build_publisher_client(HttpsClientOptions options = {});

// Refuses anything but an https URL with a host and no credentials before
// sending; otherwise the client's text when no response arrives.
std::expected<std::unique_ptr<HttpsResponse>, std::string> https_get(const std::shared_ptr<HttpClient>& client,
                                                                     const std::string& url);

}  // namespace zoq::distribution::repository
