/*
 * Checks the path of a log line from its filter and its formatting to the daily file it ends in. A
 * sink stamps the line with the clock's time and hands it with its UTC date to a writer, which
 * queues it for a rolling file; the date given with a line, not the moment of writing, picks the
 * file. Tests that read a file back shut the writer down first, as lines may still be queued until
 * then. Clocks and file ages are passed in, so that midnight and pruning can be tested without
 * waiting.
 */
#include "zoq/core/logging.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <functional>
#include <map>

#include <fmt/format.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

using namespace std::chrono;
using log::Level;

class FixedClock final : public WallClock {
 public:
  explicit FixedClock(system_clock::time_point t) : t_(t) {}
  system_clock::time_point now() const override { return t_; }
  void set(system_clock::time_point t) { t_ = t; }

 private:
  system_clock::time_point t_;
};

// Builds a UTC time from its calendar parts. sys_days counts from the Unix epoch without a time
// zone, so the expected texts hold on any machine.
system_clock::time_point at(int y, unsigned m, unsigned d, int h, int mi, int s, int us = 0) {
  return sys_days(year{y} / month{m} / day{d}) + hours{h} + minutes{mi} + seconds{s} + microseconds{us};
}

TEST(LogLine, ExactFormat) {
  const log::Field fields[] = {{"operation", "storage_open"}, {"connection_us", std::uint64_t{12}},
                               {"path", "a \"b\"\\c"}, {"ok", true}};
  // Level names are padded on the left to five characters, which is why INFO has two spaces before
  // it. Text values are quoted and escaped, while numbers and booleans stand bare.
  EXPECT_EQ(format_log_line(at(2026, 3, 1, 8, 15, 30, 123456), Level::Info, "zoq_launcher::performance",
                            "storage initialization completed", fields),
            "2026-03-01T08:15:30.123456Z  INFO zoq_launcher::performance: storage initialization completed "
            "operation=\"storage_open\" connection_us=12 path=\"a \\\"b\\\"\\\\c\" ok=true\n");
  EXPECT_EQ(log::level_text(Level::Warn), " WARN");
  EXPECT_EQ(log::level_text(Level::Trace), "TRACE");
}

TEST(LogLine, OutsideTextStaysOnOneLineAndValidUtf8) {
  // Each pair is a raw value and its written form. The NUL case gives its length, 13, because a
  // plain literal would end at the NUL. U+0085 and U+2028 are escaped though they are valid UTF-8,
  // as some readers break lines there; bytes that are not valid UTF-8 become \xNN.
  const std::pair<std::string, std::string> cases[] = {
      {"line\n2026-03-01T00:00:00.000000Z ERROR forged: x", R"("line\n2026-03-01T00:00:00.000000Z ERROR forged: x")"},
      {"a\rb\tc", R"("a\rb\tc")"},
      {std::string("nul\0esc\x1b del\x7f", 13), R"("nul\u{0}esc\u{1b} del\u{7f}")"},
      {"c1 \xC2\x85 sep \xE2\x80\xA8", R"("c1 \u{85} sep \u{2028}")"},
      {"bad \xFF\xC3 end", R"("bad \xFF\xC3 end")"},
      {"\xE2\x80\xA6 caf\xC3\xA9", "\"\xE2\x80\xA6 caf\xC3\xA9\""},  // valid UTF-8 is kept
      {"q\"b\\", R"("q\"b\\")"},
  };
  for (const auto& [value, written] : cases) {
    const log::Field fields[] = {{"v", value}};
    const std::string line = format_log_line(at(2026, 3, 1, 0, 0, 0), Level::Info, "t", "m", fields);
    EXPECT_EQ(line, "2026-03-01T00:00:00.000000Z  INFO t: m v=" + written + "\n");
  }
  // Messages too: one line whatever they carry.
  EXPECT_EQ(format_log_line(at(2026, 3, 1, 0, 0, 0), Level::Warn, "t", "failed: x\ny \xFF", {}),
            "2026-03-01T00:00:00.000000Z  WARN t: failed: x\\ny \\xFF\n");

  // A long value is cut at the bound, before a multi-byte sequence, and says so.
  std::string long_value(log::kMaxLoggedValueBytes - 1, 'a');
  // The two-byte character starts at the last byte within the bound, so it would be split by a cut
  // exactly there. The cut falls before it instead, which drops its 2 bytes and the 100 that
  // follow: the 102 in the expected text.
  long_value += "\xC3\xA9" + std::string(100, 'b');
  const log::Field fields[] = {{"v", long_value}};
  const std::string line = format_log_line(at(2026, 3, 1, 0, 0, 0), Level::Info, "t", "m", fields);
  EXPECT_EQ(line, "2026-03-01T00:00:00.000000Z  INFO t: m v=\"" + std::string(log::kMaxLoggedValueBytes - 1, 'a') +
                      "\"...(+102 bytes)\n");
}

TEST(LogFilter, DirectivesAndFallbackToInfo) {
  const auto info = LogFilter();
  EXPECT_TRUE(info.enabled(Level::Info, "zoq_core"));
  EXPECT_FALSE(info.enabled(Level::Debug, "zoq_core"));

  // Whatever the variable holds, the filter ends up at info: Info passes and Debug does not. The
  // backslash in "?\?=" only keeps the compiler from reading a trigraph.
  for (const char* garbage : {"", "loud", "zoq_core=loud", "info,?\?=debug", "\xFF"}) {
    const auto f = LogFilter::from_environment(MapEnvironment({{"ZOQ_LOG", garbage}}));
    EXPECT_TRUE(f.enabled(Level::Info, "x")) << garbage;
    EXPECT_FALSE(f.enabled(Level::Debug, "x")) << garbage;
  }
  // The most specific directive wins, so the project target is off although zoq_core is at debug.
  // Targets match by whole path segments: zoq_coreextra is not below zoq_core and gets the general
  // warn level.
  const auto f = *LogFilter::parse("warn,zoq_core=debug,zoq_core::project=off");
  EXPECT_TRUE(f.enabled(Level::Debug, "zoq_core"));
  EXPECT_FALSE(f.enabled(Level::Error, "zoq_core::project"));
  EXPECT_FALSE(f.enabled(Level::Info, "zoq_coreextra"));
  EXPECT_TRUE(f.enabled(Level::Warn, "zoq_coreextra"));
  // Level names are read without regard to case.
  EXPECT_TRUE(LogFilter::parse("ZOQ_CORE=Trace")->enabled(Level::Trace, "ZOQ_CORE"));
}

TEST(RollingLogFile, AppendsPerUtcDayAndRollsAtMidnight) {
  testing::TempDir tmp;
  {
    auto file = RollingLogFile::open(tmp.path(), "2026-03-01");
    ASSERT_TRUE(file);
    file->write("2026-03-01", "one\n");
  }
  {
    // Opening the same day again must append, so "one" has to survive this second open.
    auto file = RollingLogFile::open(tmp.path(), "2026-03-01");
    file->write("2026-03-01", "two\n");
    // The later date makes the file roll inside write; no new open is needed.
    file->write("2026-03-02", "three\n");
  }
  EXPECT_EQ(testing::read_file(tmp / "launcher.2026-03-01"), "one\ntwo\n");
  EXPECT_EQ(testing::read_file(tmp / "launcher.2026-03-02"), "three\n");
  EXPECT_EQ(utc_date(at(2026, 3, 1, 23, 59, 59, 999999)), "2026-03-01");
  EXPECT_EQ(utc_date(at(2026, 3, 2, 0, 0, 0)), "2026-03-02");
}

TEST(RollingLogFile, KeepsTheSixNewestAndNeverTouchesOtherNames) {
  testing::TempDir tmp;
  std::map<std::string, system_clock::time_point> ages;
  // Eight old files aged one day apart. Opening today's file leaves six of them, so the files of
  // days 1 and 2 go and 3 to 8 stay beside the new one.
  for (int i = 1; i <= 8; ++i) {
    const std::string name = fmt::format("launcher.2026-02-0{}", i);
    testing::write_file(tmp / name, "x");
    ages[name] = at(2026, 2, i, 0, 0, 0);
  }
  testing::write_file(tmp / "other.log", "x");
  std::filesystem::create_symlink(tmp / "launcher.2026-02-01", tmp / "launcher.link");
  // Stands in for the creation time, which a test cannot set on a real file. A name missing from
  // the map has no known time.
  auto age = [&](const std::filesystem::path& p) -> std::optional<system_clock::time_point> {
    auto it = ages.find(p.filename().string());
    if (it == ages.end()) return std::nullopt;
    return it->second;
  };
  ASSERT_TRUE(RollingLogFile::open(tmp.path(), "2026-03-01", age));
  for (int i = 1; i <= 8; ++i) {
    EXPECT_EQ(std::filesystem::exists(tmp / fmt::format("launcher.2026-02-0{}", i)), i > 2) << i;
  }
  EXPECT_TRUE(std::filesystem::exists(tmp / "other.log"));
  EXPECT_TRUE(std::filesystem::exists(tmp / "launcher.2026-03-01"));
}

TEST(LogWriter, WritesEveryQueuedLineOnShutdownAndDropsWhenFull) {
  testing::TempDir tmp;
  {
    LogWriter writer(*RollingLogFile::open(tmp.path(), "d"));
    for (int i = 0; i < 10000; ++i) writer.push("d", fmt::format("line {}\n", i));
    // Shutdown has to write out the whole queue before it returns, because the file is read and
    // its 10000 lines counted right after.
    writer.shutdown();
  }
  const std::string all = testing::read_file(tmp / "launcher.d");
  EXPECT_EQ(std::count(all.begin(), all.end(), '\n'), 10000);
  EXPECT_TRUE(all.starts_with("line 0\n"));

  testing::TempDir small;
  LogWriter writer(*RollingLogFile::open(small.path(), "d"), 3);
  writer.set_paused(true);
  int accepted = 0;
  for (int i = 0; i < 5; ++i) accepted += writer.push("d", fmt::format("{}\n", i)) ? 1 : 0;
  EXPECT_EQ(accepted, 3);
  EXPECT_EQ(writer.dropped(), 2u);
  // Shutdown writes the queued lines even though the writer is still paused.
  writer.shutdown();
  EXPECT_EQ(testing::read_file(small / "launcher.d"), "0\n1\n2\n");
}

TEST(LineSink, FiltersBeforeFormattingAndNamesFilesInUtc) {
  testing::TempDir tmp;
  FixedClock clock(at(2026, 3, 1, 23, 59, 59));
  LogWriter writer(*RollingLogFile::open(tmp.path(), "2026-03-01"));
  LineSink sink(writer, LogFilter(), clock);
  EXPECT_FALSE(sink.enabled(Level::Debug, "zoq_core"));
  sink.write(Level::Info, "zoq_core", "before", {});
  // The sink asks the clock anew for each line, so this step over midnight changes both the stamp
  // and the file of the next one.
  clock.set(at(2026, 3, 2, 0, 0, 1));
  sink.write(Level::Warn, "zoq_core", "after", {});
  writer.shutdown();
  EXPECT_EQ(testing::read_file(tmp / "launcher.2026-03-01"), "2026-03-01T23:59:59.000000Z  INFO zoq_core: before\n");
  EXPECT_EQ(testing::read_file(tmp / "launcher.2026-03-02"), "2026-03-02T00:00:01.000000Z  WARN zoq_core: after\n");
}

TEST(RollingLogFile, FilesWhoseCreationTimeCannotBeReadCountAsTheOldest) {
  testing::TempDir tmp;
  std::map<std::string, system_clock::time_point> ages;
  for (int i = 1; i <= 7; ++i) {
    const std::string name = fmt::format("launcher.2026-02-0{}", i);
    testing::write_file(tmp / name, "x");
    // Files 3 and 6 get no time. They count as older than any dated file, so file 3 goes even
    // though file 1 carries the earliest date.
    if (i != 3 && i != 6) ages[name] = at(2026, 2, i, 0, 0, 0);
  }
  auto age = [&](const std::filesystem::path& p) -> std::optional<system_clock::time_point> {
    auto it = ages.find(p.filename().string());
    if (it == ages.end()) return std::nullopt;
    return it->second;
  };
  // Seven files: one goes, and of the two without a time the earlier name.
  ASSERT_TRUE(RollingLogFile::open(tmp.path(), "2026-03-01", age));
  for (int i = 1; i <= 7; ++i) {
    EXPECT_EQ(std::filesystem::exists(tmp / fmt::format("launcher.2026-02-0{}", i)), i != 3) << i;
  }
}

TEST(RollingLogFile, WhatIsNotARegularFileAtTodaysNameIsRefusedWithoutWaiting) {
  testing::TempDir tmp;
  testing::write_file(tmp / "target", "");
  ASSERT_EQ(::mkfifo((tmp / "fifo").c_str(), 0600), 0);
  // Each entry puts something other than a regular file at the log's name. A plain open of a fifo
  // for writing would block until a reader came, and a followed link would send the lines
  // elsewhere.
  const std::pair<const char*, std::function<void(const std::filesystem::path&)>> plants[] = {
      {"fifo", [](const auto& at) { ASSERT_EQ(::mkfifo(at.c_str(), 0600), 0); }},
      {"link to a fifo", [&](const auto& at) { std::filesystem::create_symlink(tmp / "fifo", at); }},
      {"link to a file", [&](const auto& at) { std::filesystem::create_symlink(tmp / "target", at); }},
      {"link to /dev/null", [](const auto& at) { std::filesystem::create_symlink("/dev/null", at); }},
      {"directory", [](const auto& at) { std::filesystem::create_directory(at); }},
  };
  for (const auto& [name, plant] : plants) {
    SCOPED_TRACE(name);
    const auto logs = tmp / "logs";
    std::filesystem::remove_all(logs);
    std::filesystem::create_directory(logs);
    plant(logs / "launcher.2026-03-01");
    auto file = RollingLogFile::open(logs, "2026-03-01");
    ASSERT_FALSE(file);
    EXPECT_TRUE(file.error().text.starts_with("failed to create log file: ")) << file.error().text;
    // Rolling onto such a name later loses that day's lines, never hangs.
    plant(logs / "launcher.2026-03-03");
    auto earlier = RollingLogFile::open(logs, "2026-03-02");
    ASSERT_TRUE(earlier);
    earlier->write("2026-03-03", "lost\n");
    // The second write checks that a failed roll does not make later lines of that day hang
    // either.
    earlier->write("2026-03-03", "lost\n");
  }
  // Still empty, so neither the open nor the roll wrote through the link.
  EXPECT_EQ(testing::read_file(tmp / "target"), "");
}

TEST(InitLogging, SecondCallFailsAndTheFirstSinkKeepsWriting) {
  // The process-wide install is tested in a child so this binary's other
  // tests keep a clean global state. The child leaves by _Exit: a forked copy
  // of this many-threaded binary would hang in destructors that join threads
  // it does not have.
  testing::TempDir tmp;
  // Worked out before the fork, so that the parent can look for the file the child created. As the
  // child leaves by _Exit, its copy of the TempDir does not remove the directory.
  const auto paths = ApplicationPaths::under(tmp / "d", tmp / "c", tmp / "k");
  // The exit code tells the steps apart: 2 means the first call failed, 3 that the second
  // succeeded or gave another message, and 0 that both behaved as expected.
  ASSERT_EXIT(
      {
        auto first = init_logging(paths, MapEnvironment());
        if (!first) std::_Exit(2);
        auto second = init_logging(paths, MapEnvironment());
        if (second || second.error().text != "a global default trace dispatcher has already been set") std::_Exit(3);
        log::log_event(Level::Info, "zoq_core", "still here");
        log::log_event(Level::Debug, "zoq_core", "hidden");
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  // The child's guard never ran, so the line may still be queued; the file exists.
  EXPECT_TRUE(std::filesystem::exists(paths.logs / ("launcher." + utc_date(system_clock::now()))));
}

}  // namespace
}  // namespace zoq::core
