/*
 * Formats log lines and writes them to one file per UTC day on a background thread. A call reaches
 * LineSink, which formats the line and pushes it to LogWriter; the writer thread batches queued
 * lines into RollingLogFile, which switches files when the day changes and removes old ones first.
 * LogFilter decides by target and level. init_logging builds this chain and installs the sink, and
 * LoggingGuard takes it down, sink before writer. Trouble after start-up costs log lines but is
 * not reported to the code that logs.
 */
#include "zoq/core/logging.hpp"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <utility>

#include <fmt/format.h>

#include "zoq/base/directories.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/path_text.hpp"
#include "zoq/base/try.hpp"

namespace zoq::core {

namespace {

// One above the highest severity, error at 4; enabled() also tests for it explicitly.
constexpr int kLevelOff = 5;

std::optional<int> parse_level(std::string_view text) {
  std::string lower;
  // Only ASCII letters are folded, so the result does not depend on the locale.
  for (char c : text) lower.push_back(static_cast<char>((c >= 'A' && c <= 'Z') ? c - 'A' + 'a' : c));
  if (lower == "trace") return 0;
  if (lower == "debug") return 1;
  if (lower == "info") return 2;
  if (lower == "warn") return 3;
  if (lower == "error") return 4;
  if (lower == "off") return kLevelOff;
  return std::nullopt;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

bool valid_target(std::string_view target) {
  if (target.empty()) return false;
  return std::all_of(target.begin(), target.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == ':';
  });
}

// A prefix matches whole segments: zoq::core covers zoq::core and zoq::core::install but not
// zoq::corex, where no "::" follows the prefix. The empty prefix matches every target.
bool target_matches(std::string_view target, std::string_view prefix) {
  if (prefix.empty()) return true;
  if (target.size() < prefix.size() || target.compare(0, prefix.size(), prefix) != 0) return false;
  return target.size() == prefix.size() || target.substr(prefix.size(), 2) == "::";
}

std::tm utc_tm(std::time_t seconds) {
  std::tm tm{};
  gmtime_r(&seconds, &tm);
  return tm;
}

}  // namespace

LogFilter::LogFilter() : directives_{{"", 2}} {}

// Reads a comma-separated list of level or target=level items. For info,zoq::core=debug the result
// is {"", 2} and {"zoq::core", 1}. One malformed item rejects the whole text, empty items are
// skipped, and a text without a single item gives nullopt.
std::optional<LogFilter> LogFilter::parse(std::string_view text) {
  LogFilter filter;
  filter.directives_.clear();
  std::size_t start = 0;
  bool any = false;
  while (start <= text.size()) {
    std::size_t comma = text.find(',', start);
    if (comma == std::string_view::npos) comma = text.size();
    std::string_view item = trim(text.substr(start, comma - start));
    // With no comma left, comma equals the text length, so start passes the end and the loop
    // stops.
    start = comma + 1;
    if (item.empty()) {
      if (comma == text.size()) break;
      continue;
    }
    any = true;
    const std::size_t eq = item.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(item);
      if (!level) return std::nullopt;
      filter.directives_.push_back({"", *level});
    } else {
      std::string_view target = trim(item.substr(0, eq));
      auto level = parse_level(trim(item.substr(eq + 1)));
      if (!level || !valid_target(target)) return std::nullopt;
      filter.directives_.push_back({std::string(target), *level});
    }
  }
  if (!any) return std::nullopt;
  return filter;
}

LogFilter LogFilter::from_environment(const Environment& environment) {
  auto value = environment.get(kLogFilterVariable);
  // An unset, non-UTF-8 or malformed variable falls back to info for every target.
  if (!value || !is_valid_utf8(*value)) return LogFilter();
  if (auto parsed = parse(*value)) return *parsed;
  return LogFilter();
}

bool LogFilter::enabled(log::Level level, std::string_view target) const {
  const Directive* best = nullptr;
  for (const Directive& d : directives_) {
    // The longest matching prefix wins, and >= lets a later directive override an earlier one of
    // equal length. With zoq=warn,zoq::core=debug, the target zoq::core::install takes debug, as 9
    // characters beat 3.
    if (target_matches(target, d.target) && (best == nullptr || d.target.size() >= best->target.size())) best = &d;
  }
  return best != nullptr && best->max_level != kLevelOff && static_cast<int>(level) >= best->max_level;
}

std::string utc_date(std::chrono::system_clock::time_point time) {
  const std::tm tm = utc_tm(std::chrono::system_clock::to_time_t(
      std::chrono::floor<std::chrono::seconds>(time)));
  return fmt::format("{:04}-{:02}-{:02}", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
}

std::string utc_timestamp(std::chrono::system_clock::time_point time) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(time);
  // Floor rounds down before the epoch too, so the fraction stays between 0 and 999999: a quarter
  // second before the epoch gives second -1 and 750000 microseconds.
  const auto micros = std::chrono::duration_cast<std::chrono::microseconds>(time - seconds).count();
  const std::tm tm = utc_tm(std::chrono::system_clock::to_time_t(seconds));
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:06}Z", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                     tm.tm_hour, tm.tm_min, tm.tm_sec, micros);
}

FileAgeProvider file_creation_time() {
  return [](const std::filesystem::path& path) -> std::optional<std::chrono::system_clock::time_point> {
    auto created = zoq::file_creation_time(path);
    if (!created) return std::nullopt;
    return *created;
  };
}

std::string format_log_line(std::chrono::system_clock::time_point time, log::Level level, std::string_view target,
                            std::string_view message, std::span<const log::Field> fields) {
  std::string line = utc_timestamp(time);
  line.reserve(line.size() + target.size() + message.size() + 16 + fields.size() * 24);
  line.push_back(' ');
  line.append(log::level_text(level));
  line.push_back(' ');
  line.append(target);
  line.append(": ");
  // Messages may carry outside text (an error's reason): one line, valid UTF-8.
  log::append_escaped(line, message, false);
  log::append_fields(line, fields);
  line.push_back('\n');
  return line;
}

// ---- RollingLogFile ----------------------------------------------------------

std::expected<RollingLogFile, LogInitError> RollingLogFile::open(std::filesystem::path directory, std::string day,
                                                                FileAgeProvider age) {
  if (auto created = create_private_directories(directory); !created) {
    return std::unexpected(LogInitError{"failed to create log directory: " + created.error().display()});
  }
  RollingLogFile file(std::move(directory), std::move(age));
  // Pruning goes first so that the file opened next has its place within the retention count.
  file.prune();
  if (auto opened = file.open_day(day); !opened) {
    return std::unexpected(LogInitError{"failed to create log file: " + opened.error().display()});
  }
  return file;
}

RollingLogFile::RollingLogFile(RollingLogFile&&) noexcept = default;
RollingLogFile& RollingLogFile::operator=(RollingLogFile&&) noexcept = default;
RollingLogFile::~RollingLogFile() = default;

std::expected<void, IoError> RollingLogFile::open_day(const std::string& day) {
  const std::filesystem::path path = directory_ / (std::string(kLogFilePrefix) + "." + day);
  // Appending: another launcher process may share today's file. A link, a
  // FIFO or a device at the name is refused rather than followed or waited on.
  file_ = ZOQ_TRY(open_regular_file_for_appending(path, 0600));
  // Set only once the open has succeeded. After a failure day_ keeps its old value, so the next
  // write for the new day tries again.
  day_ = day;
  return {};
}

void RollingLogFile::prune() {
  struct Candidate {
    std::optional<std::chrono::system_clock::time_point> created;
    std::string name;
  };
  std::vector<Candidate> files;
  // A listing that fails part-way is no count of the files: prune nothing.
  auto listing = list_directory(directory_);
  if (!listing) {
    std::fprintf(stderr, "Error reading the log directory/files: %s\n", listing.error().display().c_str());
    return;
  }
  for (DirectoryEntry& entry : *listing) {
    if (entry.type != FileType::Regular || !entry.name.starts_with(kLogFilePrefix)) continue;
    // A file whose creation time cannot be read still counts, as the oldest:
    // the bound holds, and such files go first, in the date order of their names.
    files.push_back({age_(directory_ / entry.name), std::move(entry.name)});
  }
  if (files.size() < kLogRetention) return;
  std::sort(files.begin(), files.end(), [](const Candidate& a, const Candidate& b) {
    // An empty optional sorts before any time, which puts files of unknown age first.
    return a.created != b.created ? a.created < b.created : a.name < b.name;
  });
  // One place is kept for the file about to be opened: with a retention of 5 and 6 files present,
  // 2 go and 4 remain.
  const std::size_t excess = files.size() - (kLogRetention - 1);
  for (std::size_t i = 0; i < excess; ++i) {
    const std::filesystem::path path = directory_ / files[i].name;
    if (auto removed = remove_file(path); !removed) {
      std::fprintf(stderr, "Failed to remove old log file %s: %s\n", path.c_str(), removed.error().display().c_str());
    }
  }
}

void RollingLogFile::write(const std::string& day, std::string_view bytes) {
  if (day != day_) {
    prune();
    if (!open_day(day)) return;  // keep writing nothing rather than failing a caller
  }
  if (!file_.is_open()) return;
  // A failed write loses these lines only; logging never fails its caller.
  (void)file_.write_all(bytes);
}

// ---- LogWriter ---------------------------------------------------------------

LogWriter::LogWriter(RollingLogFile file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity), thread_([this] { run(); }) {}

LogWriter::~LogWriter() {
  shutdown();
  if (thread_.joinable()) thread_.join();
}

bool LogWriter::push(std::string day, std::string line) {
  {
    std::lock_guard lock(mutex_);
    // A full queue refuses the new line and counts it, so a logging thread does not wait for the
    // disk. Lines pushed after the stop are counted as dropped too.
    if (stopping_ || queue_.size() >= capacity_) {
      ++dropped_;
      return false;
    }
    queue_.push_back({std::move(day), std::move(line)});
  }
  wake_.notify_one();
  return true;
}

std::uint64_t LogWriter::dropped() const {
  std::lock_guard lock(mutex_);
  return dropped_;
}

void LogWriter::set_paused(bool paused) {
  {
    std::lock_guard lock(mutex_);
    paused_ = paused;
  }
  wake_.notify_one();
}

void LogWriter::run() {
  std::deque<Entry> batch;
  std::string buffer;
  std::unique_lock lock(mutex_);
  for (;;) {
    // A pause holds back even a stop, which is why shutdown clears it. A stop wakes the thread
    // with an empty queue as well.
    wake_.wait(lock, [this] { return (!paused_ && !queue_.empty()) || (stopping_ && !paused_); });
    // Swapping empties the queue under the lock and lets the file writes run without it, so push
    // is not blocked meanwhile.
    batch.swap(queue_);
    const bool stop = stopping_ && batch.empty();
    lock.unlock();
    // Consecutive lines of one day go out in one write.
    for (std::size_t i = 0; i < batch.size();) {
      buffer.clear();
      const std::string& day = batch[i].day;
      // The size is tested before each append, so a write can pass 1 MiB by up to one line. The
      // first line is taken in any case, which guarantees that i moves on.
      std::size_t j = i;
      while (j < batch.size() && batch[j].day == day && buffer.size() < (1u << 20)) buffer += batch[j++].line;
      file_.write(day, buffer);
      i = j;
    }
    batch.clear();
    lock.lock();
    // push refuses lines once stopping_ is set, so an empty queue here is final.
    if (stop || (stopping_ && queue_.empty())) {
      finished_ = true;
      done_cv_.notify_all();
      return;
    }
  }
}

void LogWriter::shutdown(std::chrono::milliseconds /*stop_wait*/, std::chrono::milliseconds drain_wait) {
  std::unique_lock lock(mutex_);
  // A second call, such as the destructor's after an explicit shutdown, finds no joinable thread
  // and returns.
  if (!thread_.joinable()) return;
  // The stop signal is a flag, so queuing it never waits for space.
  stopping_ = true;
  paused_ = false;
  wake_.notify_one();
  // Waiting releases the mutex, which the writer needs to take its last batch and set finished_.
  const bool drained = done_cv_.wait_for(lock, drain_wait, [this] { return finished_; });
  lock.unlock();
  if (drained) {
    thread_.join();
  } else {
    // The writer could not finish in time; it owns nothing the caller frees
    // before the process ends (see init_logging), so let it go.
    thread_.detach();
  }
}

// ---- LineSink ----------------------------------------------------------------

void LineSink::write(log::Level level, std::string_view target, std::string_view message,
                     std::span<const log::Field> fields) {
  // One reading serves both the file's day and the line's timestamp, so a line logged around
  // midnight lands in the file of its own date.
  const auto now = clock_.now();
  writer_.push(utc_date(now), format_log_line(now, level, target, message, fields));
}

// ---- init_logging ------------------------------------------------------------

struct LoggingGuard::State {
  // Plain pointers, so destroying the state frees neither object.
  LogWriter* writer;
  LineSink* sink;
};

LoggingGuard::LoggingGuard(std::unique_ptr<State> state) : state_(std::move(state)) {}
LoggingGuard::LoggingGuard(LoggingGuard&&) noexcept = default;
LoggingGuard& LoggingGuard::operator=(LoggingGuard&&) noexcept = default;

LoggingGuard::~LoggingGuard() {
  // A moved-from guard holds no state and must not tear down logging.
  if (!state_) return;
  log::uninstall_sink(state_->sink);
  state_->writer->shutdown();
  // The writer and sink stay allocated: another thread may still be inside
  // the sink it loaded before the uninstall, and a detached writer may still
  // be draining. Both are one-per-process.
}

std::expected<LoggingGuard, LogInitError> init_logging(const ApplicationPaths& paths, const Environment& environment) {
  auto file = RollingLogFile::open(paths.logs, utc_date(WallClock::system().now()));
  if (!file) return std::unexpected(file.error());
  auto* writer = new LogWriter(std::move(*file));
  auto* sink = new LineSink(*writer, LogFilter::from_environment(environment));
  // Installed last, when the file, writer and filter are ready, because other threads may log
  // through it at once.
  if (!log::install_sink(sink)) {
    writer->shutdown();
    delete sink;
    delete writer;
    return std::unexpected(LogInitError{"a global default trace dispatcher has already been set"});
  }
  return LoggingGuard(std::make_unique<LoggingGuard::State>(LoggingGuard::State{writer, sink}));
}

}  // namespace zoq::core
