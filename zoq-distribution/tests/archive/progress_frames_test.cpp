/*
 * Checks how transfer counts become JSON frames and which reports get sent. A ProgressState
 * carries the sending callback and the count of the last report, so the decision to send depends
 * on the calls made before with the same state. The tests go from the text of one frame, through a
 * whole transfer, to the rule itself with callbacks that refuse or are absent.
 */
#include "zoq/distribution/archive/progress_frames.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zoq::distribution {
namespace {

constexpr std::uint64_t MiB = 1024 * 1024;

TEST(ProgressFramesTest, FramesAreCompactJsonWithTheirKeysInOrder) {
  // The largest 64-bit count must appear digit for digit, not rounded as a double would be.
  EXPECT_EQ(archive_progress_to_json({"engine/runtime.zip", 5, 18446744073709551615u}).value(),
            R"({"target":"engine/runtime.zip","received":5,"total":18446744073709551615})");
  EXPECT_EQ(install_progress_to_json({"download", "a \"b\".zip", 0, 9}).value(),
            R"({"phase":"download","target":"a \"b\".zip","received":0,"total":9})");
  EXPECT_EQ(install_progress_to_json({"publish", std::nullopt, 0, 0}).value(),
            R"({"phase":"publish","target":null,"received":0,"total":0})");
  // A lone 0xff byte is not valid UTF-8, so there is no JSON to return.
  EXPECT_FALSE(archive_progress_to_json({"bad\xff", 0, 0}));
}

TEST(ProgressFramesTest, ATransferInSmallChunksSendsAboutOneFramePerMebibyte) {
  std::vector<std::string> sent;
  ProgressState state{[&](std::string json) { sent.push_back(std::move(json)); return true; }, 0};
  const std::uint64_t total = 10 * MiB;
  // Steps of 64 KiB make 161 calls, 16 to the mebibyte, and 11 of them send.
  for (std::uint64_t received = 0; received <= total; received += 64 * 1024) {
    report_archive_progress(state, "a.zip", received, total);
  }
  ASSERT_EQ(sent.size(), 11u);  // 0, 1 MiB .. 9 MiB, then 10 MiB
  EXPECT_EQ(sent.front(), R"({"target":"a.zip","received":0,"total":10485760})");
  EXPECT_EQ(sent[1], R"({"target":"a.zip","received":1048576,"total":10485760})");
  EXPECT_EQ(sent.back(), R"({"target":"a.zip","received":10485760,"total":10485760})");
}

TEST(ProgressFramesTest, TheRuleCountsFromTheLastReportWhetherOrNotItWasDelivered) {
  struct Case {
    std::uint64_t last, received, total;
    bool due;
  };
  for (const auto& c : std::vector<Case>{
           {0, 0, 10 * MiB, true},             // an archive starts
           {9 * MiB, 3 * MiB, 10 * MiB, false}, // below the last count: no advance
           {2 * MiB, 3 * MiB - 1, 10 * MiB, false},
           {2 * MiB, 3 * MiB, 10 * MiB, true},
           {5 * MiB, 5 * MiB + 1, 5 * MiB + 1, true},  // complete, however small the step
       }) {
    EXPECT_EQ(progress_frame_due(c.last, c.received, c.total), c.due) << c.last << " " << c.received;
  }
  // Reports at 0 and 2 MiB are due, while MiB - 1 is one byte short of a step. The refusal does
  // not hold last_sent back, so a lost frame is not sent again at the next chunk.
  int attempts = 0;
  ProgressState refusing{[&](std::string) { ++attempts; return false; }, 0};
  report_install_download_progress(refusing, "a.zip", 0, 4 * MiB);
  report_install_download_progress(refusing, "a.zip", MiB - 1, 4 * MiB);
  report_install_download_progress(refusing, "a.zip", 2 * MiB, 4 * MiB);
  EXPECT_EQ(attempts, 2);
  EXPECT_EQ(refusing.last_sent, 2 * MiB);
  ProgressState silent;  // no channel at all
  report_archive_progress(silent, "a.zip", 4 * MiB, 4 * MiB);
  EXPECT_EQ(silent.last_sent, 4 * MiB);
}

}  // namespace
}  // namespace zoq::distribution
