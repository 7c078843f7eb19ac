/*
 * Exercises the metadata validators at their limits and checks the exact error text, not just the
 * refusal. Validators that return nothing on success are reduced to one string by outcome, while
 * those that return a value have that value compared as well. Inputs that break two rules at once
 * pin down which check answers first. Two exhaustive loops compare the byte classification with a
 * plain reference condition written in the test.
 */
#include "zoq/distribution/metadata/validation.hpp"

#include <gtest/gtest.h>

namespace zoq::distribution {
namespace {

// Folds success and failure into one comparable string. The message is copied into the returned
// string, so it outlives the temporary result passed in.
std::string outcome(const std::expected<void, DistributionError>& result) {
  return result ? "ok" : std::string(result.error().message());
}

TEST(Validation, Identifiers) {
  // Covers both ends of the accepted length, 1 and 128, and a leading digit.
  for (std::string ok : {std::string("a"), std::string("1.0-rc_2"), std::string(128, 'a')}) EXPECT_EQ(outcome(validate_identifier(ok)), "ok") << ok;
  // Starts one past the length limit; the dot, hyphen and underscore accepted inside a name are
  // refused as its first character.
  for (std::string bad : {std::string(129, 'a'), std::string("-a"), std::string(".a"), std::string("_a"),
                          std::string("A1"), std::string("a b"), std::string(""), std::string("\xC3\xA9")}) {
    EXPECT_EQ(outcome(validate_identifier(bad)), "invalid identifier: " + bad);
  }
}

TEST(Validation, RelativePaths) {
  // The length limits have their own message, so these cases also tell a length refusal from a
  // refusal of the content.
  EXPECT_EQ(outcome(validate_relative_path(std::string(1024, 'a'))), "ok");
  EXPECT_EQ(outcome(validate_relative_path(std::string(1025, 'a'))), "invalid path length");
  EXPECT_EQ(outcome(validate_relative_path("")), "invalid path length");
  // Names that merely begin like a Windows device name must pass: "com10" has a second digit, and
  // "console" and "nul_file" continue past the reserved word.
  for (std::string ok : {"a/b", "lib/com10.dll", "lib/conf.ini", "COM10", "console", "nul_file", "a+b/c d.e_f-g"}) {
    EXPECT_EQ(outcome(validate_relative_path(ok)), "ok") << ok;
  }
  // Device names are refused in any letter case, in a directory or at the top, and whatever
  // extension follows: "LPT9.tar.gz" is judged by "LPT9", and "aux .log" by "aux" despite the
  // blank.
  for (std::string bad : {"/a", "a/", "a//b", "./a", "a/../b", "a/b.", "a/b ", "lib/con.dll", "Docs/NUL",
                          "x/Com7.txt", "con", "Con.txt", "aux .log", "com0", "LPT9.tar.gz", "a\\b", "a:b",
                          "a/\x01", "caf\xC3\xA9"}) {
    EXPECT_EQ(outcome(validate_relative_path(bad)), "unsafe relative path: " + bad) << bad;
  }
}

TEST(Validation, Targets) {
  const std::string digest(64, '0');
  // The largest accepted size is 2^53 - 1; the next line adds one and is refused.
  EXPECT_EQ(outcome(validate_target({"a/b", 9007199254740991ull, digest})), "ok");
  EXPECT_EQ(outcome(validate_target({"a/b", 9007199254740992ull, digest})), "invalid target size or SHA-256");
  EXPECT_EQ(outcome(validate_target({"a/b", 1, std::string(63, '0')})), "invalid target size or SHA-256");
  EXPECT_EQ(outcome(validate_target({"a/b", 1, std::string(65, '0')})), "invalid target size or SHA-256");
  EXPECT_EQ(outcome(validate_target({"a/b", 1, "A" + std::string(63, '0')})), "invalid target size or SHA-256");
  // Both the path and the digest are wrong here; the path message must win.
  EXPECT_EQ(outcome(validate_target({"../b", 1 << 30, "x"})), "unsafe relative path: ../b");
  EXPECT_TRUE(is_lower_hex_of_length("", 0));
  EXPECT_FALSE(is_lower_hex_of_length("g", 1));
}

// Digests are checked a word at a time: every byte value at every offset,
// the tail after the last whole word included, must be judged alone.
TEST(Validation, LowerHexJudgesEveryByteAtEveryOffset) {
  // With eight-byte words, 64 is exactly eight words, while 13 is one word and a tail of five
  // bytes.
  for (const std::size_t length : {std::size_t{64}, std::size_t{13}}) {
    for (std::size_t at = 0; at < length; ++at) {
      for (int c = 0; c < 256; ++c) {
        // The filler is itself valid hex, so the verdict depends on the byte at this offset alone.
        std::string text(length, at % 2 ? 'f' : '9');
        text[at] = static_cast<char>(c);
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
        // ASSERT stops at the first mismatch, which keeps a broken classifier from printing up to
        // 19712 failures (77 offsets times 256 values).
        ASSERT_EQ(is_lower_hex_of_length(text, length), hex) << length << " " << at << " " << c;
      }
    }
  }
}

// Likewise every byte of a path segment.
TEST(Validation, PathSegmentsJudgeEveryByte) {
  for (int c = 1; c < 256; ++c) {
    // A slash would split the segment and give the valid path "dir/a/b", which the condition below
    // does not model.
    if (c == '/') continue;
    const std::string path = std::string("dir/a") + static_cast<char>(c) + "b";
    // Blank and dot count as allowed because the byte stands between "a" and "b"; at the end of a
    // segment both are refused.
    const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == ' ' ||
                         c == '+' || c == '-' || c == '.' || c == '_';
    EXPECT_EQ(outcome(validate_relative_path(path)), allowed ? "ok" : "unsafe relative path: " + path) << c;
  }
}

TEST(Validation, VersionTriples) {
  auto ok = parse_version_triple("1.2.3");
  ASSERT_TRUE(ok);
  // The parentheses keep the macro from splitting its arguments at the commas inside the braces.
  EXPECT_EQ(*ok, (VersionTriple{1, 2, 3}));
  EXPECT_TRUE(parse_version_triple("0.0.0"));
  EXPECT_TRUE(parse_version_triple("4294967295.4294967295.4294967295"));
  struct Row {
    std::string text;
    std::string message;
  };
  // Some rows fix the order of checks: "1.x.99999999999" reports the bad "x" before the later
  // overflow, and thirty ones in the last place give the three-component message although the text
  // has two dots.
  for (const Row& row : {Row{"01.2.3", "invalid version component"}, Row{"1.2", "version must have three uint32 components"},
                         Row{"1.2.3.4", "version must have three uint32 components"}, Row{"1..3", "invalid version component"},
                         Row{"+1.2.3", "invalid version component"}, Row{"1.2.3 ", "invalid version component"},
                         Row{"4294967296.0.0", "version component exceeds uint32"},
                         Row{"1.x.99999999999", "invalid version component"},
                         Row{"1.2." + std::string(30, '1'), "version must have three uint32 components"}}) {
    auto parsed = parse_version_triple(row.text);
    ASSERT_FALSE(parsed) << row.text;
    EXPECT_EQ(parsed.error().message(), row.message) << row.text;
  }
}

TEST(Validation, DescriptiveStringsListsAndTotals) {
  std::string two_byte;
  // Builds 128 characters in 256 bytes, so accepting it at a limit of 128 shows that characters
  // are counted, not bytes.
  for (int i = 0; i < 128; ++i) two_byte += "\xC3\xA9";
  EXPECT_EQ(outcome(validate_descriptive_string(two_byte, 128)), "ok");
  EXPECT_EQ(outcome(validate_descriptive_string(two_byte + "a", 128)), "invalid descriptive string length");
  EXPECT_EQ(outcome(validate_descriptive_string("", 128)), "invalid descriptive string length");
  EXPECT_EQ(outcome(validate_descriptive_string("   ", 3)), "ok");

  std::vector<std::string> items;
  for (int i = 0; i < 128; ++i) items.push_back("i" + std::to_string(i));
  EXPECT_TRUE(validate_distinct_items(items, 128));
  // The 129th item also repeats the first; "too many items" must be reported before the duplicate.
  items.push_back("i0");
  EXPECT_EQ(validate_distinct_items(items, 128).error().message(), "too many items");
  // Items differing only in case are distinct, and the set iterates in byte order, with "A" (0x41)
  // ahead of "a" (0x61).
  auto set = validate_distinct_items(std::vector<std::string>{"b", "a", "A"}, 128);
  ASSERT_TRUE(set);
  EXPECT_EQ(std::vector<std::string>(set->begin(), set->end()), (std::vector<std::string>{"A", "a", "b"}));
  EXPECT_EQ(validate_distinct_items(std::vector<std::string>{"a", "a"}, 128).error().message(), "duplicate list item");

  EXPECT_EQ(*add_package_size(9007199254740990ull, 1), 9007199254740991ull);
  EXPECT_EQ(add_package_size(9007199254740990ull, 2).error().message(), "aggregate package size overflow");
  // The unsigned sum would wrap to 1, so comparing only the finished sum with the limit would miss
  // this overflow.
  EXPECT_EQ(add_package_size(UINT64_MAX, 2).error().message(), "aggregate package size overflow");
}

TEST(Validation, RepositoryUrls) {
  struct Row {
    std::string text;
    std::string result;
  };
  // One message serves every URL that parses but breaks a repository rule; text that does not
  // parse gets the other one.
  const std::string https = "repository URL must be HTTPS with a trailing slash and no credentials, query, or fragment";
  for (const Row& row : {Row{"https://example.org/repo/", "https://example.org/repo/"},
                         Row{"HTTPS://H", "https://h/"}, Row{"https://@h/", "https://h/"},
                         Row{"https://h/a/..", "https://h/"}, Row{" https://h/ ", "https://h/"},
                         Row{"https://h:443/x/", "https://h/x/"}, Row{"https://h:8443/x/", "https://h:8443/x/"},
                         Row{"https://h/?", https}, Row{"https://h/#", https}, Row{"https://u@h/", https},
                         Row{"https://u:p@h/", https}, Row{"https://h/a", https}, Row{"http://h/", https},
                         Row{"https://h/?a=1", https}, Row{"not a url", "invalid HTTPS repository URL"},
                         Row{"", "invalid HTTPS repository URL"},
                         // WHATWG: an empty user and password are none, and
                         // the slashes after a special scheme are optional.
                         Row{"https://:@h/", "https://h/"}, Row{"https:h/", "https://h/"},
                         Row{"https:\\\\h\\x/", "https://h/x/"}, Row{"https:///h/", "https://h/"},
                         Row{"https://", "invalid HTTPS repository URL"}, Row{"https:", "invalid HTTPS repository URL"},
                         Row{"https://:p@h/", https}, Row{"http:h/", https},
                         // Other schemes parse without a host.
                         Row{"file:///x/", https}, Row{"mailto:a@b", https}, Row{"urn:x", https},
                         Row{"git://h/r/", https}, Row{"1a:x", "invalid HTTPS repository URL"}}) {
    auto url = parse_repository_url(row.text);
    // Normalised text and error message share one expected column, so a wrongly accepted URL shows
    // up in the failure output as its parsed form.
    EXPECT_EQ(url ? url->text : std::string(url.error().message()), row.result) << row.text;
  }
}

}  // namespace
}  // namespace zoq::distribution
