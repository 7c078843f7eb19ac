/*
 * Runs one HTTPS request through libcurl and lets the caller pull the response piece by piece.
 * Starting a request drives the transfer until the final response head is in; each later read
 * drives it until body bytes arrive or it ends. The libcurl callbacks run inside that driving, on
 * the caller's thread, and leave headers, bytes and activity times in the exchange for the loop to
 * inspect. A client lends out multi handles, whose connection caches let later requests reuse
 * connections, and an exchange gives its handle back when it finishes.
 */
#include "repository/http_exchange.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "zoq/distribution/repository/request_stop.hpp"

namespace zoq::distribution::repository {
namespace {

constexpr std::size_t max_idle_caches = 4;
// How often a request that can be stopped looks at its stop while it waits.
constexpr std::chrono::milliseconds stop_poll{250};

// Folds ASCII letters only, so the result does not depend on the locale.
bool equal_ignoring_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

}  // namespace

// Only idle handles are freed here. A borrowed one belongs to its exchange, which holds a shared
// pointer to the client and so keeps it alive until the handle is returned.
HttpClient::~HttpClient() {
  for (CURLM* multi : idle_) curl_multi_cleanup(multi);
}

// The handle returned last is lent out first. When none is idle a new one is created outside the
// lock; that can yield null, which start checks.
CURLM* HttpClient::borrow() {
  {
    std::lock_guard lock(mutex_);
    if (!idle_.empty()) {
      CURLM* multi = idle_.back();
      idle_.pop_back();
      return multi;
    }
  }
  return curl_multi_init();
}

void HttpClient::give_back(CURLM* multi) {
  {
    std::lock_guard lock(mutex_);
    if (idle_.size() < max_idle_caches) {
      idle_.push_back(multi);
      return;
    }
  }
  // Reached when enough handles are already idle. Cleaning up may close connections, so it happens
  // after the lock is released.
  curl_multi_cleanup(multi);
}

HttpExchange::~HttpExchange() {
  finish();
  // libcurl does not copy the header list, so it is freed only after finish has cleaned up the
  // easy handle that refers to it.
  if (header_list_ != nullptr) curl_slist_free_all(header_list_);
}

// May be called repeatedly. The easy handle must leave the multi handle before either is cleaned
// up or lent to another request. Bytes in `pending_` are left alone.
void HttpExchange::finish() {
  if (finished_) return;
  finished_ = true;
  if (easy_ != nullptr) {
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
  }
  if (multi_ != nullptr) {
    client_->give_back(multi_);
    multi_ = nullptr;
  }
}

std::size_t HttpExchange::on_header(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto* self = static_cast<HttpExchange*>(self_pointer);
  const std::size_t length = size * count;
  self->last_activity_ = std::chrono::steady_clock::now();
  std::string_view line(data, length);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    self->headers_.clear();  // a new head (after an interim 1xx one)
  } else if (line.empty()) {
    long code = 0;
    curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &code);
    // An empty line ends interim heads too. With a 103 head followed by a 200 head, the first
    // leaves `head_complete_` false and only the second sets the status.
    if (code >= 200) {
      self->status_ = code;
      self->head_complete_ = true;
    }
  } else if (auto colon = line.find(':'); colon != std::string_view::npos) {
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.remove_suffix(1);
    self->headers_.emplace_back(std::string(line.substr(0, colon)), std::string(value));
  }
  // libcurl treats any other return value as an error and aborts the transfer, so ignored lines
  // must report their full length too.
  return length;
}

std::size_t HttpExchange::on_body(char* data, std::size_t size, std::size_t count, void* self_pointer) {
  auto* self = static_cast<HttpExchange*>(self_pointer);
  self->last_activity_ = std::chrono::steady_clock::now();
  // Appending matters: one perform call may deliver several pieces, and they reach the reader as a
  // single chunk.
  self->pending_.append(data, size * count);
  return size * count;
}

int HttpExchange::on_progress(void* self_pointer, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  // Non-zero makes libcurl abandon the transfer where it stands.
  return static_cast<HttpExchange*>(self_pointer)->stop_requested() ? 1 : 0;
}

// A stop is remembered: once seen, the callback is not asked again and the exchange stays stopped.
bool HttpExchange::stop_requested() {
  if (!stopped_ && stop_ && stop_()) stopped_ = true;
  return stopped_;
}

std::expected<std::unique_ptr<HttpExchange>, std::string> HttpExchange::start(std::shared_ptr<HttpClient> client,
                                                                              const std::string& url,
                                                                              const std::vector<std::string>& headers) {
  // libcurl is given this object's address for its callbacks, so it lives on the heap and keeps
  // one address. On each early return its destructor releases whatever was acquired so far.
  std::unique_ptr<HttpExchange> self(new HttpExchange());
  self->client_ = std::move(client);
  self->multi_ = self->client_->borrow();
  self->easy_ = curl_easy_init();
  if (self->multi_ == nullptr || self->easy_ == nullptr) return std::unexpected(std::string("out of memory"));
  for (const auto& header : headers) self->header_list_ = curl_slist_append(self->header_list_, header.c_str());

  const auto& options = self->client_->options();
  CURL* easy = self->easy_;
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  // Redirects are not followed; a 3xx response reaches the caller as its status.
  curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(easy, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connect_timeout.count()));
  // Zero turns off the limit on total time. A long body is bounded by the low-speed setting and by
  // the idle limit in drive instead.
  curl_easy_setopt(easy, CURLOPT_TIMEOUT, 0L);
  curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  // libcurl writes here during the transfer, so the buffer is a member and outlives the easy
  // handle.
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, self->error_buffer_);
  if (options.ca_file) curl_easy_setopt(easy, CURLOPT_CAINFO, options.ca_file->c_str());
  if (self->header_list_ != nullptr) curl_easy_setopt(easy, CURLOPT_HTTPHEADER, self->header_list_);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &HttpExchange::on_header);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, self.get());
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &HttpExchange::on_body);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, self.get());
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_LIMIT, static_cast<long>(options.minimum_speed));
  curl_easy_setopt(easy, CURLOPT_LOW_SPEED_TIME, static_cast<long>(options.speed_window.count()));
  // The stop is taken once, when the request starts, and also governs later reads. The progress
  // callback runs only with NOPROGRESS set to zero, which lets a stop interrupt work inside
  // curl_multi_perform.
  self->stop_ = current_request_stop();
  if (self->stop_) {
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &HttpExchange::on_progress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, self.get());
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  }
  if (curl_multi_add_handle(self->multi_, easy) != CURLM_OK) return std::unexpected(std::string("cannot start request"));

  self->started_ = self->last_activity_ = std::chrono::steady_clock::now();
  if (!self->drive([&] { return self->head_complete_; })) return std::unexpected(self->error_text());
  // Driving also succeeds when the transfer ends by itself, so a connection closed before a
  // complete head is caught here.
  if (!self->head_complete_) return std::unexpected(self->error_text());
  return self;
}

// Advances the transfer until `ready` holds or it ends. False means a stop or a timeout; true does
// not mean success, since a transfer that failed inside libcurl also ends the loop, and callers
// have to look at `result_`.
template <class Ready>
bool HttpExchange::drive(Ready ready) {
  const auto& options = client_->options();
  const auto limit = options.read_timeout;
  while (!done_ && !ready()) {
    if (stop_requested()) {
      done_ = true;
      return false;
    }
    int running = 0;
    curl_multi_perform(multi_, &running);
    int queued = 0;
    while (CURLMsg* message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
        done_ = true;
        result_ = message->data.result;
      }
    }
    // Tested again because perform may have run callbacks that satisfied `ready`; waiting now
    // would delay data already at hand.
    if (done_ || ready()) break;
    const auto now = std::chrono::steady_clock::now();
    const auto idle = std::chrono::duration_cast<std::chrono::milliseconds>(now - last_activity_);
    if (idle >= limit) {
      idle_timeout_ = true;
      done_ = true;
      return false;
    }
    // The wait is the smallest of the time left and the fixed caps. With a read limit of 30000 ms
    // and 29400 ms idle, 600 ms remain; a request with a stop cuts that to 250 ms.
    auto wait = std::min<std::chrono::milliseconds>(limit - idle, std::chrono::milliseconds(1000));
    if (!head_complete_) {
      // Interim heads count as activity for the idle timeout, so the head's
      // own bound runs from the request, not from the last byte.
      const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(now - started_);
      if (waited >= options.head_timeout) {
        head_timeout_ = true;
        done_ = true;
        return false;
      }
      wait = std::min(wait, options.head_timeout - waited);
    }
    if (stop_) wait = std::min(wait, stop_poll);
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(wait.count()), nullptr);
  }
  // A stop seen by the progress callback ends the transfer through libcurl, not through the test
  // at the loop's top, so it is reported here.
  return !stopped_;
}

// The exchange's own reasons come first, because a stop also makes libcurl report an aborted
// transfer and its text would hide the cause.
std::string HttpExchange::error_text() const {
  if (stopped_) return std::string(kRequestStoppedText);
  if (head_timeout_)
    return fmt::format("operation timed out: no final response head within {} ms", client_->options().head_timeout.count());
  if (idle_timeout_)
    return fmt::format("operation timed out: no data received for {} ms", client_->options().read_timeout.count());
  if (error_buffer_[0] != '\0') return error_buffer_;
  if (result_ != CURLE_OK) return curl_easy_strerror(result_);
  return "connection closed before a response arrived";
}

// The first header of that name wins when it is repeated, and the caller receives a copy.
std::optional<std::string> HttpExchange::header(std::string_view name) const {
  for (const auto& [key, value] : headers_)
    if (equal_ignoring_case(key, name)) return value;
  return std::nullopt;
}

std::expected<std::optional<std::string>, std::string> HttpExchange::next() {
  if (finished_ && pending_.empty()) return std::nullopt;
  // A reader that took its time does not count against the server.
  last_activity_ = std::max(last_activity_, std::chrono::steady_clock::now());
  // Bytes that have arrived are handed over even if driving failed. `done_` stays set, so the next
  // call skips the loop, finds nothing pending and returns the error then.
  const bool alive = drive([&] { return !pending_.empty(); });
  if (!pending_.empty()) {
    std::string chunk;
    chunk.swap(pending_);
    return chunk;
  }
  std::string error;
  if (!alive || idle_timeout_ || stopped_ || result_ != CURLE_OK) error = error_text();
  // Both endings release the handles, and further calls return an empty optional. The multi handle
  // can thus serve another request while this object still exists.
  finish();
  if (!error.empty()) return std::unexpected(error);
  return std::nullopt;
}

}  // namespace zoq::distribution::repository
