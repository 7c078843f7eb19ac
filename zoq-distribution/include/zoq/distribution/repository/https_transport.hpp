// HttpsTransport: the HTTPS side of an opened repository. One HTTP client per
// opened repository, shared by every clone of its transport, with fixed
// settings: https only, redirects never followed, a connect timeout, an idle
// read timeout that restarts with every byte, a bound on the wait for the
// final response head and a minimum speed over a window (no limit on the
// whole transfer), proxies from the environment (https_proxy, all_proxy, no_proxy)
// and the system's certificate verification, which is never turned off.
//
// Every request stays inside the repository: a URL must be https, carry no
// credentials, query or fragment, and lie under the metadata or the targets
// base URL (same origin, path prefix after dot segments are removed).
//
// Threading: clones may fetch from several threads at once; each stream has
// one reader and blocks in `next` (pulled on the blocking pool).
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/tuf/transport.hpp"

namespace zoq::distribution::repository {

struct HttpsClientOptions {
  std::chrono::milliseconds connect_timeout{15'000};
  // Longest wait for the response head or for the next piece of the body.
  std::chrono::milliseconds read_timeout{30'000};
  // Longest wait from the request to the head of the final response; a
  // server that keeps sending interim 1xx heads does not extend it.
  std::chrono::milliseconds head_timeout{60'000};
  // A response that delivers fewer than `minimum_speed` bytes per second for
  // a whole `speed_window` fails, so a trickle cannot hold a call (and its
  // repository's provider.lock) open; no total duration is set, so a large
  // archive over a slow link still completes.
  std::uint32_t minimum_speed = 1024;
  std::chrono::seconds speed_window{60};
  // A certificate authority file used instead of the system's; the
  // application never sets it, tests give their loopback CA here.
  std::optional<std::filesystem::path> ca_file;
};

class HttpClient;

class HttpsTransport final : public tuf::Transport {
 public:
  HttpsTransport(std::shared_ptr<HttpClient> client, std::string metadata, std::string targets)
      : client_(std::move(client)), metadata_(std::move(metadata)), targets_(std::move(targets)) {}

  const std::shared_ptr<HttpClient>& client() const { return client_; }
  const std::string& metadata() const { return metadata_; }
  const std::string& targets() const { return targets_; }

  std::expected<std::unique_ptr<tuf::ChunkStream>, tuf::TransportError> fetch(const std::string& url) const override;
  std::unique_ptr<tuf::Transport> clone() const override { return std::make_unique<HttpsTransport>(*this); }
  std::string describe() const override;

 private:
  std::shared_ptr<HttpClient> client_;
  std::string metadata_;
  std::string targets_;
};

// The client for the two base URLs (each ending in "/"); Trust with the
// client's text when it cannot be built.
std::expected<HttpsTransport, DistributionError> build_https_client(std::string metadata, std::string targets,
                                                                    HttpsClientOptions options = {});

bool url_in_repository_scope(const HttpsTransport& transport, std::string_view url);

// GET `url` with no headers of its own: 200 streams the body, 404 is
// FileNotFound, any other status is Other with "unexpected HTTP status <code>
// <phrase>"; failures to connect or read are Other with the client's text. A
// URL out of scope is refused before anything is sent.
std::expected<std::unique_ptr<tuf::ChunkStream>, tuf::TransportError> https_fetch(const HttpsTransport& transport,
                                                                                  const std::string& url);

}  // namespace zoq::distribution::repository
