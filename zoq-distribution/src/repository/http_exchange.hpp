// One HTTP GET over the shared client: started, driven until the head of the
// final response is in, then read chunk by chunk. Transfers are driven only
// while a caller waits in `start` or `next`, so a reader that pauses pauses
// the transfer, and its pause never counts against the idle read timeout.
//
// Besides the idle timeout, a slow or hostile server meets two bounds: the
// final head must arrive within the head timeout (interim 1xx heads do not
// extend it), and the body must keep libcurl's minimum speed over its window
// (a trickle of a byte every few seconds is not progress). An exchange
// started inside a RequestStopScope also ends once that scope's stop asks.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "zoq/distribution/repository/https_transport.hpp"

namespace zoq::distribution::repository {

// The settings and the idle connection caches of one client. A cache is one
// curl multi handle: a fetch borrows one (or makes one) and gives it back
// when its transfer ends, so sequential requests reuse a connection and
// concurrent ones never share a handle.
class HttpClient {
 public:
  explicit HttpClient(HttpsClientOptions options) : options_(std::move(options)) {}
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  const HttpsClientOptions& options() const { return options_; }
  CURLM* borrow();
  void give_back(CURLM* multi);

 private:
  HttpsClientOptions options_;
  std::mutex mutex_;
  std::vector<CURLM*> idle_;
};

class HttpExchange {
 public:
  ~HttpExchange();
  HttpExchange(const HttpExchange&) = delete;
  HttpExchange& operator=(const HttpExchange&) = delete;

  // Sends the request and waits for the final head; the client's error text
  // when no response arrives.
  static std::expected<std::unique_ptr<HttpExchange>, std::string> start(std::shared_ptr<HttpClient> client,
                                                                         const std::string& url,
                                                                         const std::vector<std::string>& headers);

  long status() const { return status_; }
  // The value of the final head's header `name` (any case), or nullopt.
  std::optional<std::string> header(std::string_view name) const;
  // The next body piece (never empty), nullopt at the end, or the client's
  // error text; finished after an error or the end.
  std::expected<std::optional<std::string>, std::string> next();

 private:
  HttpExchange() = default;
  // Drives the transfer until `ready` holds or it ends; false on idle timeout.
  template <class Ready>
  bool drive(Ready ready);
  std::string error_text() const;
  void finish();

  static std::size_t on_header(char* data, std::size_t size, std::size_t count, void* self);
  static std::size_t on_body(char* data, std::size_t size, std::size_t count, void* self);
  static int on_progress(void* self, curl_off_t, curl_off_t, curl_off_t, curl_off_t);
  bool stop_requested();

  std::shared_ptr<HttpClient> client_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* header_list_ = nullptr;
  char error_buffer_[CURL_ERROR_SIZE] = {};
  std::vector<std::pair<std::string, std::string>> headers_;
  long status_ = 0;
  bool head_complete_ = false;
  bool done_ = false;
  bool finished_ = false;
  CURLcode result_ = CURLE_OK;
  bool idle_timeout_ = false;
  bool head_timeout_ = false;
  bool stopped_ = false;
  std::function<bool()> stop_;
  std::string pending_;
  std::chrono::steady_clock::time_point started_;
  std::chrono::steady_clock::time_point last_activity_;
};

}  // namespace zoq::distribution::repository
