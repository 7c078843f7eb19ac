// HttpsServer: a real HTTPS server on 127.0.0.1 (testing/https_server.py)
// serving one directory, with a test certificate authority made when it
// starts. Clients are given `ca_file()` explicitly; nothing turns
// verification off. Replies can be scripted per path and every request is
// recorded, so a test can prove that nothing was sent.
//
// One server per test; it ends with the object.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::testing {

// How the server answers one path (all fields optional; the default serves
// the file, honouring an open Range).
struct ScriptedReply {
  std::optional<int> status{};
  std::optional<std::string> reason{};
  std::vector<std::pair<std::string, std::string>> headers{};
  std::optional<std::string> body{};        // instead of the file
  bool ignore_range = false;                // whole file, 200, despite Range
  std::optional<std::string> content_range{};  // replaces a 206's true one
  bool omit_length = false;                 // no Content-Length, body ends at close
  bool extra_byte = false;                  // one byte past Content-Length
  std::optional<std::size_t> stall_after{};  // body bytes before a pause of
  double stall_seconds = 3600;              //   this many seconds
  int interim_heads = 0;                    // "100 Continue" heads before the reply,
  double interim_interval = 1;              //   one after each pause of this length
  std::size_t throttle_chunk = 0;           // send in pieces of this size
  double throttle_interval = 0;             //   with this pause between them
  std::optional<int> times{};               // shapes only this many requests, then the file is served
};

struct RecordedRequest {
  int connection = 0;  // 1, 2, ... in order of accepted connections
  std::string path;    // as sent, still percent-encoded
  std::optional<std::string> range;
  std::optional<std::string> accept_encoding;
  int in_flight = 0;  // requests being answered when it came, itself included
};

class HttpsServer {
 public:
  explicit HttpsServer(std::filesystem::path root);
  ~HttpsServer();
  HttpsServer(const HttpsServer&) = delete;
  HttpsServer& operator=(const HttpsServer&) = delete;

  // "https://127.0.0.1:<port>/".
  const std::string& base_url() const { return base_url_; }
  int port() const { return port_; }
  // PEM file of the test certificate authority that signed the server.
  std::filesystem::path ca_file() const { return dir_ / "ca.pem"; }
  const std::filesystem::path& root() const { return root_; }

  // Scripts `path` (for example "/metadata/timestamp.json"); with `prefix`,
  // every path that begins with it. Earlier scripts win.
  void script(const std::string& path, ScriptedReply reply, bool prefix = false);
  void clear_scripts();

  std::vector<RecordedRequest> requests() const;
  void clear_requests();

 private:
  void write_rules();

  std::filesystem::path root_;
  TempDir dir_;
  std::vector<std::pair<std::string, std::pair<ScriptedReply, bool>>> rules_;
  pid_t pid_ = -1;
  int stdin_fd_ = -1;
  int port_ = 0;
  std::string base_url_;
};

}  // namespace zoq::testing
