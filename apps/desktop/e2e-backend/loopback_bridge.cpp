// zoq-e2e-backend: the desktop program's command side without its window, for
// the page's browser test. Test-only: never installed, never linked into
// zoq-launcher.
//
//   zoq-e2e-backend STATE_DIR [--ca-file PEM]
//
// --ca-file: the certificate authority the loopback HTTPS repository of the
// test was signed by, trusted instead of the system's (the shipped program
// has no such setting).
//
// Builds what start-up and the setup step build for the commands (activation
// inbox, update state, lifecycle, the database under STATE_DIR/{data,config,
// cache} through the real storage opener, the command boundary over the
// 68-command table), then listens on 127.0.0.1 on an ephemeral port and
// prints "listening 127.0.0.1:PORT" on standard output.
//
// Newline-delimited JSON, one object per line, each way:
//   in   the page's message {"id","cmd","args"}, as the page posts it
//        {"control":"second_launch","ref":N,"arguments":[argv0,...],"cwd":text|null}
//        {"control":"dialog_answer","ref":N,"path":text|null}  (what every later
//        native dialog answers: that location, or a cancel; cancel at first)
//   out  {"type":"answer","id","ok","payload"}  (payload: the JSON text the page parses)
//        {"type":"frame","channel","index","payload"}, {"type":"end","channel","index"}
//        {"type":"control","ref","ok","value"}
//
// Threading: this one thread runs the sockets and the dispatcher, so "sync"
// commands run here as they run on the GTK main thread; "async" answers come
// from the command pool through each connection's outbox, which wakes this
// thread to write them. Ends at end of standard input, on SIGTERM or SIGINT,
// or when a granted quit asks for an exit; each of these is the console's
// stop request: it publishes the final console interrupt (a running download
// job ends cancelled, and so does one that only starts during the end), lets
// the open calls settle for a bounded time and then ends the process in
// order, or at once when calls are still open then. SIGTERM and SIGINT are
// caught from the start of `main` (exit_signals.hpp): one that comes before
// the bridge listens is taken once it does, and those after the first are
// ignored.

#include <array>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <exception>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/post.hpp>
#include <asio/write.hpp>
#include <nlohmann/json.hpp>

#include "activation/activation_inbox.hpp"
#include "bridge/outbox.hpp"
#include "bridge/page_message.hpp"
#include "bridge/page_request.hpp"
#include "commands/command_boundary.hpp"
#include "lifecycle/app_handle.hpp"
#include "lifecycle/distribution_cancel_state.hpp"
#include "lifecycle/lifecycle.hpp"
#include "platform/calling_window.hpp"
#include "setup.hpp"
#include "updater/update_state.hpp"
#include "zoq/base/console_interrupt.hpp"
#include "zoq/base/exit_signals.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/core/application_paths.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/logging.hpp"

namespace zoq::desktop::e2e {
namespace {

using asio::ip::tcp;

// What is kept of a request line: one byte past the page's limit, so that
// the dispatcher refuses a longer one by its id as the window's bridge does.
constexpr std::size_t kMaxLineBytes = bridge::kMaxPageMessageBytes + 1;

// The shell without a window: nothing to show or hide, no notification
// service; a granted quit ends the bridge.
class HeadlessApp final : public AppHandle, public Notifier {
 public:
  explicit HeadlessApp(asio::io_context& io) : io_(io) {}

  bool has_main_window() override { return true; }
  std::expected<void, std::string> hide_main_window() override { return {}; }
  void show_main_window() override {}
  void request_exit(int code) override {
    exit_code_ = code;
    io_.stop();
  }
  Notifier& notifier() override { return *this; }
  std::expected<void, std::string> show(std::string_view, std::string_view) override {
    return std::unexpected(std::string("the test bridge has no notification service"));
  }

  int exit_code() const { return exit_code_; }

 private:
  asio::io_context& io_;
  int exit_code_ = 0;
};

// The native dialogs without a screen: each answers at once with the
// location the test last chose, or as cancelled.
class HeadlessWindow final : public CallingWindow {
 public:
  void choose(std::optional<std::string> path) {
    std::lock_guard lock(mutex_);
    path_ = std::move(path);
  }
  void show_dialog(DialogRequest, DialogReply answer) override {
    std::lock_guard lock(mutex_);
    if (path_) {
      answer.send(PickedLocation{*path_});
    } else {
      answer.send(std::nullopt);
    }
  }

 private:
  std::mutex mutex_;
  std::optional<std::string> path_;
};

struct Backend {
  Dispatcher& dispatcher;
  ActivationInbox& inbox;
  AppHandle& app;
  std::shared_ptr<HeadlessWindow> window;
};

std::string line_of(const nlohmann::ordered_json& message) {
  return message.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

std::string line_of(const bridge::OutgoingMessage& message) {
  nlohmann::ordered_json out;
  switch (message.kind) {
    case bridge::OutgoingMessage::Kind::answer:
      out["type"] = "answer";
      out["id"] = message.id;
      out["ok"] = message.ok;
      out["payload"] = message.payload;
      break;
    case bridge::OutgoingMessage::Kind::frame:
      out["type"] = "frame";
      out["channel"] = message.id;
      out["index"] = message.index;
      out["payload"] = message.payload;
      break;
    case bridge::OutgoingMessage::Kind::end:
      out["type"] = "end";
      out["channel"] = message.id;
      out["index"] = message.index;
      break;
  }
  return line_of(out);
}

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, Backend backend) : socket_(std::move(socket)), backend_(backend) {}

  void start(asio::io_context& io) {
    std::weak_ptr<Connection> weak = weak_from_this();
    // Any thread: hand the drain to the bridge's thread.
    outbox_ = std::make_shared<bridge::Outbox>([&io, weak] {
      asio::post(io, [weak] {
        if (auto self = weak.lock()) self->drain();
      });
    });
    channels_ = std::make_shared<bridge::OutboxChannelOpener>(outbox_);
    read();
  }

  void close() {
    if (outbox_) outbox_->close();
    asio::error_code ignored;
    socket_.close(ignored);
  }

 private:
  void read() {
    socket_.async_read_some(asio::buffer(chunk_), [self = shared_from_this()](asio::error_code error, std::size_t n) {
      if (error) {
        self->close();
        return;
      }
      self->take(std::string_view(self->chunk_.data(), n));
      self->read();
    });
  }

  // Cuts what arrived into lines; a line past kMaxLineBytes keeps its head
  // and loses the rest up to its line feed.
  void take(std::string_view bytes) {
    while (!bytes.empty()) {
      const std::size_t end = bytes.find('\n');
      const std::string_view part = bytes.substr(0, end);
      const std::size_t room = kMaxLineBytes - line_.size();
      line_.append(part.substr(0, room));
      cut_ = cut_ || part.size() > room;
      if (end == std::string_view::npos) return;
      bytes.remove_prefix(end + 1);
      std::string line = std::exchange(line_, {});
      if (!std::exchange(cut_, false) && !line.empty() && line.back() == '\r') line.pop_back();
      if (!line.empty()) handle(line);
    }
  }

  void handle(const std::string& line) {
    if (line.size() <= bridge::kMaxPageMessageBytes) {
      const auto message = nlohmann::json::parse(line, nullptr, false);
      if (message.is_object() && message.contains("control")) {
        control(message);
        return;
      }
    }
    // The page here is the test's, served from loopback: trusted as the
    // application's own page.
    bridge::dispatch_page_message(line, true, facilities_, backend_.dispatcher, outbox_, channels_, backend_.window);
  }

  void control(const nlohmann::json& message) {
    nlohmann::ordered_json reply;
    reply["type"] = "control";
    const auto ref = message.find("ref");
    if (ref != message.end() && ref->is_number_unsigned()) {
      reply["ref"] = ref->get<std::uint64_t>();
    } else {
      reply["ref"] = nullptr;
    }
    const auto refuse = [&](std::string_view text) {
      reply["ok"] = false;
      reply["value"] = text;
      write(line_of(reply));
    };
    if (message.at("control") == "dialog_answer") {
      const auto path = message.find("path");
      if (path == message.end() || !(path->is_null() || path->is_string())) return refuse("path must be a text or null");
      backend_.window->choose(path->is_null() ? std::nullopt : std::optional<std::string>(path->get<std::string>()));
      reply["ok"] = true;
      reply["value"] = nullptr;
      return write(line_of(reply));
    }
    if (message.at("control") != "second_launch") return refuse("unknown control");
    const auto arguments = message.find("arguments");
    const auto cwd = message.find("cwd");
    if (arguments == message.end() || !arguments->is_array()) return refuse("arguments must be a list of texts");
    std::vector<std::string> argv;
    for (const auto& argument : *arguments) {
      if (!argument.is_string()) return refuse("arguments must be a list of texts");
      argv.push_back(argument.get<std::string>());
    }
    std::optional<std::string> directory;
    if (cwd != message.end() && !cwd->is_null()) {
      if (!cwd->is_string()) return refuse("cwd must be a text or null");
      directory = cwd->get<std::string>();
    }
    // What the shell does with a second launch's forwarded command line.
    enqueue_second_launch(backend_.inbox, std::move(argv), std::move(directory));
    backend_.app.show_main_window();
    reply["ok"] = true;
    reply["value"] = nullptr;
    write(line_of(reply));
  }

  void drain() {
    for (const auto& message : outbox_->take()) write(line_of(message));
  }

  void write(std::string line) {
    writes_.push_back(std::move(line));
    if (writes_.size() == 1) write_next();
  }

  void write_next() {
    asio::async_write(socket_, asio::buffer(writes_.front()),
                      [self = shared_from_this()](asio::error_code error, std::size_t) {
                        if (error) {
                          self->writes_.clear();
                          self->close();
                          return;
                        }
                        self->writes_.pop_front();
                        if (!self->writes_.empty()) self->write_next();
                      });
  }

  tcp::socket socket_;
  std::array<char, 64 * 1024> chunk_{};
  std::string line_;  // the line arriving, at most kMaxLineBytes of it
  bool cut_ = false;  // it had more
  Backend backend_;
  std::shared_ptr<bridge::Outbox> outbox_;
  std::shared_ptr<bridge::OutboxChannelOpener> channels_;
  bridge::FacilityRoute facilities_;  // no window here: every facility command is refused
  std::deque<std::string> writes_;
};

void accept(tcp::acceptor& acceptor, asio::io_context& io, Backend backend,
            std::vector<std::weak_ptr<Connection>>& connections) {
  acceptor.async_accept([&acceptor, &io, backend, &connections](asio::error_code error, tcp::socket socket) {
    if (error) return;  // the acceptor was closed
    auto connection = std::make_shared<Connection>(std::move(socket), backend);
    connection->start(io);
    connections.push_back(connection);
    accept(acceptor, io, backend, connections);
  });
}

void watch_stdin(asio::posix::stream_descriptor& input, std::array<char, 256>& buffer, asio::io_context& io) {
  input.async_read_some(asio::buffer(buffer), [&input, &buffer, &io](asio::error_code error, std::size_t) {
    if (error) {
      io.stop();
      return;
    }
    watch_stdin(input, buffer, io);
  });
}

// `release_logging` ends the log writer, so that its queued lines reach the
// file before any end of the process.
int serve(const core::ApplicationPaths& paths, const std::optional<std::filesystem::path>& ca_file,
          const std::function<void()>& release_logging) {
  // Declared first: the command pool's last wake-ups post to it.
  asio::io_context io;

  auto inbox = std::make_shared<ActivationInbox>();
  auto app = std::make_shared<HeadlessApp>(io);
  auto commands = std::make_unique<CommandBoundary>();
  commands->states().set_update_state(std::make_shared<UpdateState>());
  commands->states().set_lifecycle(std::make_shared<Lifecycle>());
  commands->states().set_inbox(inbox);
  commands->states().set_app(app);

  // The setup step's storage, minus the window's registry and the tray.
  auto state = open_application_storage_default(paths);
  if (!state) {
    std::fprintf(stderr, "Error: %s\n", state.error().display().c_str());
    return 1;
  }
  auto application = std::make_shared<core::ApplicationState>(std::move(*state));
  application->https_client.ca_file = ca_file;
  commands->states().set_application(std::move(application));
  commands->states().set_distribution_state(std::make_shared<DistributionCancelState>());

  asio::error_code error;
  tcp::acceptor acceptor(io);
  const tcp::endpoint endpoint(asio::ip::address_v4::loopback(), 0);
  acceptor.open(endpoint.protocol(), error);
  if (!error) acceptor.bind(endpoint, error);
  if (!error) acceptor.listen(asio::socket_base::max_listen_connections, error);
  if (error) {
    std::fprintf(stderr, "Error: cannot listen on 127.0.0.1: %s\n", error.message().c_str());
    return 1;
  }
  const Backend backend{commands->dispatcher(), *inbox, *app, std::make_shared<HeadlessWindow>()};
  std::vector<std::weak_ptr<Connection>> connections;
  accept(acceptor, io, backend, connections);

  // A request that came while the database opened waits there and is taken
  // at once. The descriptor stays the process's: it is never closed.
  asio::posix::stream_descriptor exit_watch(io);
  exit_watch.assign(exit_signal_descriptor(), error);
  if (error) {
    std::fprintf(stderr, "Error: cannot watch SIGTERM and SIGINT: %s\n", error.message().c_str());
    return 1;
  }
  exit_watch.async_wait(asio::posix::stream_descriptor::wait_read, [&io](asio::error_code) { io.stop(); });

  // Standard input that cannot be watched (a file, /dev/null) leaves the
  // signals as the only way out.
  asio::posix::stream_descriptor input(io);
  std::array<char, 256> input_buffer{};
  if (auto copy = duplicate_standard_input()) {
    input.assign(copy->get(), error);
    if (!error) {
      copy->release();
      watch_stdin(input, input_buffer, io);
    }
  }

  std::printf("listening 127.0.0.1:%u\n", static_cast<unsigned>(acceptor.local_endpoint(error).port()));
  std::fflush(stdout);
  io.run();
  exit_watch.release();

  // Whatever ended the loop: the bridge has no quit rules to refuse it, so
  // a running job is stopped as Ctrl+C stops it rather than cut off, and so
  // is one whose call was read before the end but starts only now.
  publish_final_console_interrupt();
  acceptor.close(error);
  for (const auto& weak : connections) {
    if (auto connection = weak.lock()) connection->close();
  }
  const auto ending = std::chrono::steady_clock::now() + kExitGrace;
  if (!commands->wait_for_commands(ending)) {
    release_logging();
    end_process_at_once(app->exit_code());
  }
  // The command pool and the blocking pool end while `io` still exists for
  // their last wake-ups.
  commands.reset();
  release_logging();
  return end_process(app->exit_code(), ending);
}

}  // namespace
}  // namespace zoq::desktop::e2e

int main(int argc, char** argv) {
  using namespace zoq;
  if (auto caught = take_over_exit_signals(); !caught) {
    std::fprintf(stderr, "Error: cannot catch SIGTERM and SIGINT: %s\n", caught.error().display().c_str());
    return 1;
  }
  std::signal(SIGPIPE, SIG_IGN);
  const bool with_ca = argc == 4 && std::string_view(argv[2]) == "--ca-file" && argv[3][0] != '\0';
  if ((argc != 2 && !with_ca) || argv[1][0] == '\0') {
    std::fprintf(stderr, "usage: zoq-e2e-backend STATE_DIR [--ca-file PEM]\n");
    return 2;
  }
  try {
    std::error_code error;
    const auto dir = std::filesystem::absolute(argv[1], error);
    if (error) {
      std::fprintf(stderr, "Error: %s: %s\n", argv[1], error.message().c_str());
      return 1;
    }
    std::optional<std::filesystem::path> ca_file;
    if (with_ca) ca_file = std::filesystem::absolute(argv[3]);
    const auto paths = core::ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (auto created = core::create_application_directories(paths); !created) {
      std::fprintf(stderr, "Error: %s\n", created.error().display().c_str());
      return 1;
    }
    std::optional<std::expected<core::LoggingGuard, core::LogInitError>> logging(core::init_logging(paths));
    if (!*logging) {
      std::fprintf(stderr, "Error: %s\n", logging->error().text.c_str());
      return 1;
    }
    return desktop::e2e::serve(paths, ca_file, [&logging] { logging.reset(); });
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "Error: %s\n", failure.what());
    return 1;
  }
}
