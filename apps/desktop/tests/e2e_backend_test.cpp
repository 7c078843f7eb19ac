// The loopback test bridge as the browser test uses it: a real child process,
// a real database in its directory, JSON lines over a loopback socket.
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/read_until.hpp>
#include <asio/streambuf.hpp>
#include <asio/write.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "bridge/page_request.hpp"
#include "zoq/testing/child.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

extern char** environ;

namespace zoq::desktop {
namespace {

using nlohmann::json;

class Bridge {
 public:
  // With `ca_file`, HTTPS repositories signed by that authority are trusted.
  explicit Bridge(const std::filesystem::path& dir, const std::optional<std::filesystem::path>& ca_file = {}) {
    int in[2], out[2];
    EXPECT_EQ(::pipe(in), 0);
    EXPECT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    const std::string binary = ZOQ_E2E_BACKEND_PATH;
    const std::string state = dir.string();
    const std::string ca = ca_file ? ca_file->string() : std::string();
    std::vector<char*> argv = {const_cast<char*>(binary.c_str()), const_cast<char*>(state.c_str())};
    if (ca_file) {
      argv.push_back(const_cast<char*>("--ca-file"));
      argv.push_back(const_cast<char*>(ca.c_str()));
    }
    argv.push_back(nullptr);
    EXPECT_EQ(posix_spawn(&pid_, binary.c_str(), &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    stdout_ = ::fdopen(out[0], "r");
  }
  ~Bridge() {
    close_stdin();
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (stdout_ != nullptr) std::fclose(stdout_);
  }

  // The port of the "listening 127.0.0.1:PORT" line, or 0.
  unsigned short port() {
    char line[128] = {};
    if (std::fgets(line, sizeof line, stdout_) == nullptr) return 0;
    unsigned port = 0;
    if (std::sscanf(line, "listening 127.0.0.1:%u", &port) != 1) return 0;
    return static_cast<unsigned short>(port);
  }
  void close_stdin() {
    if (stdin_ >= 0) ::close(stdin_);
    stdin_ = -1;
  }
  void signal(int number) { ::kill(pid_, number); }
  // The exit status, waiting at most ten seconds.
  std::optional<int> wait() { return wait_signalling(0); }
  // The same, sending `number` (unless 0) again and again until the bridge
  // has ended, so that no moment of its end goes without one.
  std::optional<int> wait_signalling(int number) {
    for (int i = 0; i < 20'000; ++i) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      }
      if (number != 0) signal(number);
      ::usleep(500);
    }
    return std::nullopt;
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::FILE* stdout_ = nullptr;
};

class Client {
 public:
  explicit Client(unsigned short port) : socket_(io_) {
    socket_.connect({asio::ip::address_v4::loopback(), port});
    timeval limit{30, 0};  // a fault fails the read instead of hanging
    ::setsockopt(socket_.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  json exchange(const json& message) {
    send(message);
    return next();
  }
  void send(const json& message) { send_text(message.dump()); }
  void send_text(const std::string& text) { asio::write(socket_, asio::buffer(text + "\n")); }
  json exchange_text(const std::string& text) {
    send_text(text);
    return next();
  }
  json next() {
    const std::size_t n = asio::read_until(socket_, in_, '\n');
    std::string line(asio::buffers_begin(in_.data()), asio::buffers_begin(in_.data()) + n - 1);
    in_.consume(n);
    return json::parse(line);
  }
  json call(std::uint64_t id, const std::string& cmd, json args = json::object()) {
    return exchange({{"id", id}, {"cmd", cmd}, {"args", std::move(args)}});
  }

 private:
  asio::io_context io_;
  asio::ip::tcp::socket socket_;
  asio::streambuf in_;
};

TEST(E2eBackend, ServesTheRealTableAndInboxOverLoopbackAndEndsWithItsInput) {
  zoq::testing::TempDir dir;
  Bridge bridge(dir.path());
  const unsigned short port = bridge.port();
  ASSERT_NE(port, 0);
  {
    Client client(port);
    EXPECT_EQ(client.call(1, "activation_next"), json({{"type", "answer"}, {"id", 1}, {"ok", true}, {"payload", "null"}}));
    EXPECT_EQ(client.call(2, "set_theme", {{"theme", "dark"}})["payload"], R"({"theme":"dark"})");
    EXPECT_EQ(client.call(3, "engine_lst")["payload"], R"("Command engine_lst not found")");

    // A second launch from /work with a relative project path.
    const json launched = client.exchange({{"control", "second_launch"},
                                           {"ref", 7},
                                           {"arguments", {"zoq-launcher", "game/zoqProject", "zoq://engine"}},
                                           {"cwd", "/work"}});
    EXPECT_EQ(launched, json({{"type", "control"}, {"ref", 7}, {"ok", true}, {"value", nullptr}}));
    EXPECT_EQ(client.call(4, "activation_next")["payload"],
              R"({"id":1,"destination":{"kind":"project","path":"/work/game/zoqProject"}})");
    EXPECT_EQ(client.call(5, "activation_acknowledge", {{"id", 1}})["payload"], "true");
    EXPECT_EQ(client.call(6, "activation_next")["payload"],
              R"({"id":2,"destination":{"kind":"workspace","page":"Engine"}})");
    EXPECT_EQ(client.exchange({{"control", "second_launch"}, {"ref", 8}, {"arguments", {1}}})["ok"], false);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "data" / "zoq-launcher" / "launcher.sqlite3"));
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait(), 0);

  // The database stays: a new bridge on the same directory sees the theme.
  Bridge again(dir.path());
  const unsigned short second = again.port();
  ASSERT_NE(second, 0);
  EXPECT_EQ(Client(second).call(1, "get_settings")["payload"], R"({"theme":"dark"})");
  again.signal(SIGTERM);
  EXPECT_EQ(again.wait(), 0);
}

bool tuf_peer_installed() {
  return std::filesystem::exists(zoq::testing::tuf_peer_directory() / "node_modules/@tufjs/models");
}

// A signed release on loopback HTTPS whose runtime archive is still arriving
// when a bridge ends, and the steps of one download job through bridges.
struct DownloadKit {
  DownloadKit() {
    zoq::testing::EngineReleaseOptions options;
    options.padding_bytes = 1u << 20;
    release = zoq::testing::write_engine_release(dir / "source", options);
    signed_ = zoq::testing::sign_engine_release(dir / "signed", dir / "source");
    server.emplace(signed_.mirror);
  }

  static zoq::testing::ScriptedReply trickling() {
    zoq::testing::ScriptedReply archive;
    archive.throttle_chunk = 16u << 10;
    archive.throttle_interval = 0.05;
    return archive;
  }
  void serve_archives(const zoq::testing::ScriptedReply& archive) {
    server->clear_scripts();
    server->script("/targets/archives/", archive, true);
  }

  json enqueue_message() const {
    return {{"id", 1},
            {"cmd", "download_enqueue"},
            {"args",
             {{"request", {{"repository", server->base_url()}, {"https", true},
                           {"trusted_root", signed_.trusted_root.string()}, {"channel", "stable"},
                           {"release", "zoq-1.2.3"}, {"components", {"runtime"}}}},
              {"expectedSha256", release.release_target.sha256}}}};
  }
  // Queues the job; its id.
  std::string enqueue(Client& client) {
    const json queued = client.exchange(enqueue_message());
    EXPECT_TRUE(queued["ok"].get<bool>()) << queued;
    return json::parse(queued["payload"].get<std::string>()).value("id", "");
  }
  static void run(Client& client, const std::string& job) {
    client.send({{"id", 2}, {"cmd", "download_run"}, {"args", {{"id", job}, {"progress", {{"__zoq_channel", 1}}}}}});
  }

  // The download rows that a new bridge on `state` reads.
  json downloads_after_restart(const std::filesystem::path& state) {
    Bridge again(state, server->ca_file());
    const unsigned short port = again.port();
    EXPECT_NE(port, 0);
    if (port == 0) return json::array();
    const json snapshot = json::parse(Client(port).call(1, "maintenance_snapshot")["payload"].get<std::string>());
    again.close_stdin();
    EXPECT_EQ(again.wait(), 0);
    return snapshot["downloads"];
  }

  zoq::testing::TempDir dir;
  zoq::testing::EngineRelease release;
  zoq::testing::SignedMirror signed_;
  std::optional<zoq::testing::HttpsServer> server;
};

TEST(E2eBackend, EveryEndDuringADownloadRunCancelsTheJobAndExitsCleanly) {
  if (!tuf_peer_installed()) GTEST_SKIP() << "the TUF peer is not installed";
  DownloadKit kit;

  enum class End { interrupt, terminate, end_of_input };
  const struct {
    const char* name;
    End end;
    bool stalled;  // else the archive trickles in
  } cases[] = {
      {"SIGINT, trickling", End::interrupt, false},     {"SIGINT, stalled", End::interrupt, true},
      {"SIGTERM, trickling", End::terminate, false},    {"SIGTERM, stalled", End::terminate, true},
      {"end of input, trickling", End::end_of_input, false}, {"end of input, stalled", End::end_of_input, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    zoq::testing::ScriptedReply archive = DownloadKit::trickling();
    if (c.stalled) {
      archive = {};
      archive.stall_after = 64u << 10;
    }
    kit.serve_archives(archive);

    zoq::testing::TempDir state;
    std::string job;
    {
      Bridge bridge(state.path(), kit.server->ca_file());
      const unsigned short port = bridge.port();
      ASSERT_NE(port, 0);
      Client client(port);
      job = kit.enqueue(client);
      DownloadKit::run(client, job);
      for (json line = client.next(); line["type"] != "frame"; line = client.next())
        ASSERT_NE(line["type"], "answer") << line;  // the transfer has begun
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      switch (c.end) {
        case End::interrupt: bridge.signal(SIGINT); break;
        case End::terminate: bridge.signal(SIGTERM); break;
        case End::end_of_input: bridge.close_stdin(); break;
      }
      EXPECT_EQ(bridge.wait(), 0);
    }

    // The next bridge finds the job settled, as a console interrupt leaves it.
    const json downloads = kit.downloads_after_restart(state.path());
    ASSERT_EQ(downloads.size(), 1u) << downloads;
    const json& row = downloads[0];
    EXPECT_EQ(row["id"], job);
    EXPECT_EQ(row["state"], json("cancelled")) << row;
    EXPECT_EQ(row["cancel_requested"], true) << row;
    EXPECT_EQ(row["completed_archives"], 0) << row;
  }
}

// However close the interrupt follows the run, the run sees it: one that
// came before the run was read leaves the job queued, any later one
// cancels it. None is cut off by the end of the grace and left running.
TEST(E2eBackend, AnInterruptRightAfterADownloadRunStillSettlesTheJob) {
  if (!tuf_peer_installed()) GTEST_SKIP() << "the TUF peer is not installed";
  DownloadKit kit;
  kit.serve_archives(DownloadKit::trickling());
  for (int delay = 0; delay <= 10; ++delay) {
    SCOPED_TRACE(::testing::Message() << delay << " ms");
    zoq::testing::TempDir state;
    {
      Bridge bridge(state.path(), kit.server->ca_file());
      const unsigned short port = bridge.port();
      ASSERT_NE(port, 0);
      Client client(port);
      const std::string job = kit.enqueue(client);
      DownloadKit::run(client, job);
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      bridge.signal(SIGINT);
      EXPECT_EQ(bridge.wait(), 0);
    }
    const json downloads = kit.downloads_after_restart(state.path());
    ASSERT_EQ(downloads.size(), 1u) << downloads;
    EXPECT_NE(downloads[0]["state"], json("running")) << downloads[0];
  }
}

// A call still open when the grace ends (its metadata read stalls) ends the
// bridge at once with its status, nothing it uses torn down first. Whether
// anything is torn down is not visible from outside: the fault this guards
// against is a crash in the instant between the two.
TEST(E2eBackend, ACallStillOpenWhenTheGraceEndsEndsTheBridgeAtOnce) {
  if (!tuf_peer_installed()) GTEST_SKIP() << "the TUF peer is not installed";
  DownloadKit kit;
  zoq::testing::ScriptedReply stalled;
  stalled.stall_after = 0;
  kit.server->script("/metadata/", stalled, true);
  zoq::testing::TempDir state;
  Bridge bridge(state.path(), kit.server->ca_file());
  const unsigned short port = bridge.port();
  ASSERT_NE(port, 0);
  Client client(port);
  client.send(kit.enqueue_message());
  for (int i = 0; i < 2000 && kit.server->requests().empty(); ++i) ::usleep(5'000);
  ASSERT_FALSE(kit.server->requests().empty());
  bridge.signal(SIGTERM);
  EXPECT_EQ(bridge.wait(), 0);
}

// An exit request is taken whenever it comes: one while the bridge starts
// (it opens the database before it listens) waits for it, and those during
// the end are ignored instead of ending the process by the default action.
// The moments count from the state folders' creation, the bridge's first
// step: before `main` runs the signal is the loader's, which takes long on a
// busy machine.
TEST(E2eBackend, AnExitSignalAtAnyMomentEndsTheBridgeInOrder) {
  for (const int number : {SIGINT, SIGTERM}) {
    for (const int delay : {0, 50, 100, 200}) {
      SCOPED_TRACE(::testing::Message() << strsignal(number) << " at " << delay << " ms");
      zoq::testing::TempDir state;
      Bridge bridge(state.path());
      ASSERT_TRUE(zoq::testing::wait_for_file(state / "data" / "zoq-launcher"));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      bridge.signal(number);
      EXPECT_EQ(bridge.wait(), 0);
    }
  }
  for (const int first : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::testing::Message() << strsignal(first) << ", then SIGINT until the end");
    zoq::testing::TempDir state;
    Bridge bridge(state.path());
    ASSERT_NE(bridge.port(), 0);
    bridge.signal(first);
    EXPECT_EQ(bridge.wait_signalling(SIGINT), 0);
  }
}

// The page's size rule holds over the socket as in the window: a message
// past 16 MiB is answered by its id, its rest up to the line feed is
// dropped, and the connection goes on.
TEST(E2eBackend, AMessageOverTheSizeLimitIsAnsweredByItsId) {
  zoq::testing::TempDir state;
  Bridge bridge(state.path());
  const unsigned short port = bridge.port();
  ASSERT_NE(port, 0);
  Client client(port);
  constexpr std::size_t kLimit = bridge::kMaxPageMessageBytes;
  const json oversized = {{"code", "invalid_input"}, {"message", bridge::kOversizedMessageText}};
  std::uint64_t id = 10;
  for (const std::size_t size : {kLimit, kLimit + 1, kLimit + (4u << 20)}) {
    SCOPED_TRACE(size);
    ++id;
    // A call that reads no argument, padded by one it ignores.
    const std::string head = R"({"id":)" + std::to_string(id) + R"(,"cmd":"activation_next","args":{"padding":")";
    const std::string tail = R"("}})";
    const std::string message = head + std::string(size - head.size() - tail.size(), 'x') + tail;
    ASSERT_EQ(message.size(), size);
    const json answer = client.exchange_text(message);
    EXPECT_EQ(answer["id"], id);
    if (size > kLimit) {
      EXPECT_EQ(answer["ok"], false);
      EXPECT_EQ(json::parse(answer["payload"].get<std::string>()), oversized) << answer;
    } else {
      EXPECT_EQ(answer, json({{"type", "answer"}, {"id", id}, {"ok", true}, {"payload", "null"}}));
    }
    EXPECT_EQ(client.call(++id, "activation_next")["payload"], "null");
  }
  bridge.close_stdin();
  EXPECT_EQ(bridge.wait(), 0);
}

}  // namespace
}  // namespace zoq::desktop
