/*
 * Runs a loopback HTTPS server as a python3 child and controls it through files in a temporary
 * directory. The constructor makes the certificates, starts the child and waits for the file that
 * gives its port. After that, scripted replies travel to the server as rules.json and its record
 * of requests comes back through requests.log, one JSON object per line. The child's input pipe
 * stays open for the life of the object, and closing it asks the server to leave.
 */
#include "zoq/testing/https_server.hpp"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "zoq/testing/child.hpp"

namespace zoq::testing {
namespace {

// The command's output is discarded, so the exception carries only the command itself.
void run(const std::string& command) {
  if (std::system((command + " >/dev/null 2>&1").c_str()) != 0) throw std::runtime_error("test CA: " + command);
}

// A CA and a server certificate for 127.0.0.1 and localhost, both P-256.
void make_certificates(const std::filesystem::path& dir) {
  // Opens a single quote that each use closes after the file name, giving for example
  // '/tmp/x/ca.pem'. The directory's own path must therefore contain no single quote.
  const std::string d = "'" + dir.string() + "/";
  write_file(dir / "server.ext",
             "basicConstraints=CA:FALSE\nsubjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n");
  run("openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 -subj '/CN=zoq test CA' "
      "-addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign -keyout " + d +
      "ca.key' -out " + d + "ca.pem'");
  run("openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj '/CN=127.0.0.1' -keyout " + d +
      "server.key' -out " + d + "server.csr'");
  // The extensions come from server.ext because signing a request does not copy any from it by
  // default. Clients match the host against subjectAltName, so both the address and localhost have
  // to be listed there.
  run("openssl x509 -req -days 2 -in " + d + "server.csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -set_serial 2 "
      "-extfile " + d + "server.ext' -out " + d + "server.pem'");
}

}  // namespace

HttpsServer::HttpsServer(std::filesystem::path root) : root_(std::move(root)) {
  // A proxy configured on the machine must not carry loopback requests.
  ::setenv("NO_PROXY", "127.0.0.1,localhost", 1);
  ::setenv("no_proxy", "127.0.0.1,localhost", 1);
  make_certificates(dir_.path());
  const auto ready = dir_ / "port";
  // Debian's interpreter when present: a version manager's shim costs seconds.
  const std::vector<std::string> python =
      std::filesystem::exists("/usr/bin/python3") ? std::vector<std::string>{"/usr/bin/python3"}
                                                  : std::vector<std::string>{"/usr/bin/env", "python3"};
  auto argv = python;
  // The arguments are positional, so their order must stay in step with what https_server.py
  // reads.
  for (std::string arg : {std::string(ZOQ_TESTING_DIR) + "/https_server.py", root_.string(),
                            (dir_ / "server.pem").string(), (dir_ / "server.key").string(), (dir_ / "rules.json").string(),
                            (dir_ / "requests.log").string(), ready.string()})
    argv.push_back(std::move(arg));
  auto child = spawn_child(argv, {}, true);
  pid_ = child.pid;
  stdin_fd_ = child.stdin_fd;
  // False both when the child ends early and when the limit passes; describe tells the two apart
  // in the message.
  if (const ChildWait wait = wait_for_file(pid_, ready); !wait) {
    // The destructor does not run for a constructor that throws.
    ::close(stdin_fd_);
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    throw std::runtime_error("loopback HTTPS server did not start: " + wait.describe());
  }
  port_ = std::stoi(read_file(ready));
  base_url_ = "https://127.0.0.1:" + std::to_string(port_) + "/";
}

// Closing the input has to come before the wait, as it is what asks the server to leave. The loop
// then polls 200 times, 10 ms apart, so a stalled server costs about 2 seconds before it is
// killed.
HttpsServer::~HttpsServer() {
  if (stdin_fd_ >= 0) ::close(stdin_fd_);
  if (pid_ > 0) {
    // A thread may still sleep in a stalled reply; the server leaves when its
    // input closes, and is killed if it does not.
    for (int i = 0; i < 200; ++i) {
      if (::waitpid(pid_, nullptr, WNOHANG) == pid_) return;
      ::usleep(10000);
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

// Rules accumulate in the order they were added, and an earlier one for the same path is kept, not
// replaced. The whole file is rewritten each time.
void HttpsServer::script(const std::string& path, ScriptedReply reply, bool prefix) {
  rules_.push_back({path, {std::move(reply), prefix}});
  write_rules();
}

void HttpsServer::clear_scripts() {
  rules_.clear();
  // Writes an empty array, so the server finds a file without rules rather than no file.
  write_rules();
}

void HttpsServer::write_rules() {
  nlohmann::json rules = nlohmann::json::array();
  for (const auto& [path, entry] : rules_) {
    const auto& [reply, prefix] = entry;
    nlohmann::json rule = {{"path", path}, {"prefix", prefix}};
    // Optional settings are written only when set; an absent key leaves that part of the reply to
    // the server.
    if (reply.status) rule["status"] = *reply.status;
    if (reply.reason) rule["reason"] = *reply.reason;
    if (!reply.headers.empty()) {
      rule["headers"] = nlohmann::json::array();
      // Each header becomes a two-element array, in the order the reply holds them.
      for (const auto& [name, value] : reply.headers) rule["headers"].push_back({name, value});
    }
    if (reply.body) {
      // Bytes travel as latin-1 code points, so any byte can be scripted.
      std::string latin;
      // Bytes from 0x80 up become two UTF-8 bytes: 0xE9 turns into 0xC3 0xA9. Raw bytes would not
      // do, because dump throws on invalid UTF-8. The reader gets the original bytes back by
      // encoding the text as latin-1.
      for (unsigned char c : *reply.body) {
        if (c < 0x80) {
          latin.push_back(static_cast<char>(c));
        } else {
          latin.push_back(static_cast<char>(0xC0 | (c >> 6)));
          latin.push_back(static_cast<char>(0x80 | (c & 0x3F)));
        }
      }
      rule["body"] = latin;
    }
    if (reply.ignore_range) rule["ignore_range"] = true;
    if (reply.content_range) rule["content_range"] = *reply.content_range;
    if (reply.omit_length) rule["omit_length"] = true;
    if (reply.extra_byte) rule["extra_byte"] = true;
    if (reply.times) rule["times"] = *reply.times;
    // The duration goes out only with a stall point; stall_seconds alone has no effect. The
    // intervals below depend on their counts in the same way.
    if (reply.stall_after) {
      rule["stall_after"] = *reply.stall_after;
      rule["stall_seconds"] = reply.stall_seconds;
    }
    if (reply.interim_heads) {
      rule["interim_heads"] = reply.interim_heads;
      rule["interim_interval"] = reply.interim_interval;
    }
    if (reply.throttle_chunk) {
      rule["throttle_chunk"] = reply.throttle_chunk;
      rule["throttle_interval"] = reply.throttle_interval;
    }
    rules.push_back(std::move(rule));
  }
  // The rename replaces the old file in one step, so a server reading at that moment sees either
  // the old rules or the new ones, never half a file.
  write_file(dir_ / "rules.json.tmp", rules.dump());
  std::filesystem::rename(dir_ / "rules.json.tmp", dir_ / "rules.json");
}

// Reads the whole log again on each call, so the result covers all requests since the last
// clear_requests. A log that does not exist yet gives an empty list.
std::vector<RecordedRequest> HttpsServer::requests() const {
  std::vector<RecordedRequest> out;
  std::ifstream log(dir_ / "requests.log");
  std::string line;
  while (std::getline(log, line)) {
    auto entry = nlohmann::json::parse(line, nullptr, false);
    if (entry.is_discarded()) continue;  // a line still being written
    RecordedRequest request;
    request.connection = entry["connection"].get<int>();
    request.path = entry["path"].get<std::string>();
    // A null here means the request had no such value, and the field keeps its default. The
    // connection, path and in_flight entries are required: get throws when one has the wrong type.
    if (entry["range"].is_string()) request.range = entry["range"].get<std::string>();
    if (entry["accept_encoding"].is_string()) request.accept_encoding = entry["accept_encoding"].get<std::string>();
    request.in_flight = entry["in_flight"].get<int>();
    out.push_back(std::move(request));
  }
  return out;
}

// Removing a log that does not exist is no error, so this may be called before the first request.
void HttpsServer::clear_requests() { std::filesystem::remove(dir_ / "requests.log"); }

}  // namespace zoq::testing
