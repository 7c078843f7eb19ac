#include "release/file_inventory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

namespace zoq::distribution {
namespace {

std::string folded(std::string text) {
  for (auto& c : text) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return text;
}

// The directory rules by their definition, over every pair.
FileInventory::DirectoryFindings by_definition(const std::vector<std::string>& paths) {
  FileInventory::DirectoryFindings findings;
  for (const auto& p : paths) {
    const auto fp = folded(p);
    for (const auto& q : paths) {
      const auto fq = folded(q);
      if (fq.size() > fp.size() && fq.compare(0, fp.size(), fp) == 0 && fq[fp.size()] == '/') {
        findings.file_directory_conflict = true;
      }
      for (std::size_t k = 0; k < p.size() && k < q.size(); ++k) {
        if (p[k] == '/' && q[k] == '/' && fp.compare(0, k, fq, 0, k) == 0 && p.compare(0, k, q, 0, k) != 0) {
          findings.case_colliding = true;
        }
      }
    }
  }
  return findings;
}

// Paths built from segments that end at, just before and just past the
// 16- and 32-byte windows of the order, with and without capitals, so that
// neighbours part inside a window, exactly at its end or never: the rules
// must find what the definition finds, whether or not the paths' own bytes
// are read.
TEST(FileInventory, DirectoryRulesMatchTheirDefinition) {
  const std::vector<std::string> segments = {
      "a", "A", "b", "ab", "aB", "a-b", "a.b", "0123456789abcde", "0123456789abcdef", "0123456789ABCDEF",
      "0123456789abcdefg", "0123456789abcdef0123456789abcde", "0123456789abcdef0123456789abcdef"};
  std::mt19937 random(44);
  const auto pick = [&](std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(random); };
  int with_capitals = 0;
  int found = 0;
  for (int round = 0; round < 3000; ++round) {
    const bool capitals = round % 2 == 0;
    std::vector<std::string> paths;
    std::vector<std::string> seen;
    const std::size_t count = 2 + pick(10);
    while (paths.size() < count) {
      std::string path;
      const std::size_t depth = 1 + pick(4);
      for (std::size_t d = 0; d < depth; ++d) {
        std::string segment = segments[pick(segments.size())];
        if (!capitals) segment = folded(segment);
        path += (d ? "/" : "") + segment;
      }
      if (std::find(seen.begin(), seen.end(), folded(path)) != seen.end()) continue;
      seen.push_back(folded(path));
      paths.push_back(path);
    }
    std::vector<FileEntry> files;
    for (const auto& path : paths) files.push_back({path, 1, std::string(64, 'a'), 420});
    FileInventory inventory(files.size());
    for (const auto& file : files) ASSERT_TRUE(inventory.insert(file, 0));
    const auto expected = by_definition(paths);
    const auto actual = inventory.examine_directories();
    ASSERT_EQ(actual.case_colliding, expected.case_colliding) << ::testing::PrintToString(paths);
    ASSERT_EQ(actual.file_directory_conflict, expected.file_directory_conflict) << ::testing::PrintToString(paths);
    with_capitals += expected.case_colliding;
    found += expected.file_directory_conflict;
  }
  // The inputs reach both rules both ways.
  EXPECT_GT(with_capitals, 100);
  EXPECT_GT(found, 100);
  EXPECT_LT(found, 2900);
}

}  // namespace
}  // namespace zoq::distribution
