// The launcher's log: one plain-text file per UTC day in the logs directory.
//
// Its parts, each usable on its own (tests drive them as instances):
// - LogFilter: the level filter from ZOQ_LOG directives ("info" by default).
// - RollingLogFile: "launcher.YYYY-MM-DD" files, appended, rolled at UTC
//   midnight, at most 7 kept; used only by the writer thread.
// - LogWriter: the writer thread and its bounded queue of 128,000 lines, which
//   drops new lines when full and never blocks a caller.
// - LineSink: the zoq::log::Sink that formats events into lines on the
//   calling thread and hands them to the writer.
// `init_logging` puts them together and installs the sink process-wide.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "zoq/base/clock.hpp"
#include "zoq/base/environment.hpp"
#include "zoq/base/file_descriptor.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/base/log.hpp"
#include "zoq/core/application_paths.hpp"

namespace zoq::core {

inline constexpr std::size_t kLogQueueCapacity = 128000;
inline constexpr std::size_t kLogRetention = 7;
inline constexpr const char* kLogFilePrefix = "launcher";
inline constexpr const char* kLogFilterVariable = "ZOQ_LOG";

// Comma-separated directives: a level ("warn") or "target=level"; the most
// specific target prefix wins. Levels: trace, debug, info, warn, error, off.
class LogFilter {
 public:
  // The default: every target at INFO and above.
  LogFilter();
  // Parses directives; nullopt when any item is invalid.
  static std::optional<LogFilter> parse(std::string_view directives);
  // ZOQ_LOG, or "info" when absent, not UTF-8 or unparsable.
  static LogFilter from_environment(const Environment& environment);

  bool enabled(log::Level level, std::string_view target) const;

 private:
  struct Directive {
    std::string target;  // empty: every target
    int max_level;       // events with level >= this pass; 5 = off
  };
  std::vector<Directive> directives_;
};

// The UTC date of a time point, as YYYY-MM-DD.
std::string utc_date(std::chrono::system_clock::time_point time);
// RFC 3339 with six fractional digits and "Z".
std::string utc_timestamp(std::chrono::system_clock::time_point time);

// Creation time of a log file, for pruning. Abstract so tests can age files
// (birth times cannot be set).
using FileAgeProvider = std::function<std::optional<std::chrono::system_clock::time_point>(const std::filesystem::path&)>;
FileAgeProvider file_creation_time();

struct LogInitError {
  std::string text;
};

class RollingLogFile {
 public:
  // Prunes old files and opens (creating) the file of `day`.
  static std::expected<RollingLogFile, LogInitError> open(std::filesystem::path directory, std::string day,
                                                         FileAgeProvider age = file_creation_time());
  RollingLogFile(RollingLogFile&&) noexcept;
  RollingLogFile& operator=(RollingLogFile&&) noexcept;
  ~RollingLogFile();

  // Writes `bytes` to the file of `day`, rolling first when the day changed.
  void write(const std::string& day, std::string_view bytes);
  const std::string& day() const { return day_; }

 private:
  RollingLogFile(std::filesystem::path directory, FileAgeProvider age) : directory_(std::move(directory)), age_(std::move(age)) {}
  std::expected<void, IoError> open_day(const std::string& day);
  void prune();

  std::filesystem::path directory_;
  FileAgeProvider age_;
  std::string day_;
  FileDescriptor file_;
};

class LogWriter {
 public:
  LogWriter(RollingLogFile file, std::size_t capacity = kLogQueueCapacity);
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Queues a line for `day`; false when the queue is full (the line is dropped).
  bool push(std::string day, std::string line);
  // Writes out what is queued and stops the thread, waiting at most
  // `stop_wait` for space for the stop signal and `drain_wait` for the writer.
  void shutdown(std::chrono::milliseconds stop_wait = std::chrono::milliseconds(100),
                std::chrono::milliseconds drain_wait = std::chrono::milliseconds(1000));
  // Test seam: while paused the thread takes nothing from the queue.
  void set_paused(bool paused);
  std::uint64_t dropped() const;

 private:
  void run();

  struct Entry {
    std::string day;
    std::string line;
  };
  RollingLogFile file_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::condition_variable done_cv_;
  std::deque<Entry> queue_;
  bool stopping_ = false;
  bool finished_ = false;
  bool paused_ = false;
  std::uint64_t dropped_ = 0;
  std::thread thread_;
};

class LineSink final : public log::Sink {
 public:
  LineSink(LogWriter& writer, LogFilter filter, const WallClock& clock = WallClock::system())
      : writer_(writer), filter_(std::move(filter)), clock_(clock) {}

  bool enabled(log::Level level, std::string_view target) const override { return filter_.enabled(level, target); }
  void write(log::Level level, std::string_view target, std::string_view message,
             std::span<const log::Field> fields) override;

 private:
  LogWriter& writer_;
  LogFilter filter_;
  const WallClock& clock_;
};

// Formats one event as a log line (with its trailing line feed).
std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level, std::string_view target,
                            std::string_view message, std::span<const log::Field> fields);

// Keeps the writer running; releasing it writes out the queue and stops it.
class LoggingGuard {
 public:
  LoggingGuard(LoggingGuard&&) noexcept;
  LoggingGuard& operator=(LoggingGuard&&) noexcept;
  ~LoggingGuard();

 private:
  friend std::expected<LoggingGuard, LogInitError> init_logging(const ApplicationPaths&, const Environment&);
  struct State;
  explicit LoggingGuard(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Opens today's log file in paths.logs and installs the process-wide sink.
// Fails with "failed to create log directory: ...", "failed to create log
// file: ..." or, on a second call, "a global default trace dispatcher has
// already been set" (the first sink keeps working).
std::expected<LoggingGuard, LogInitError> init_logging(const ApplicationPaths& paths,
                                                       const Environment& environment = Environment::process());

}  // namespace zoq::core
