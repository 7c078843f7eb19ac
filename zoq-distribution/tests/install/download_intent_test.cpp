/*
 * Checks how a download intent and its parts, the request and the targets, are written as JSON and
 * read back. Small helpers assemble valid text with room for extra members, and each case spoils
 * one place and compares the reader's message. Strictness depends on the level: unknown keys are
 * skipped in the intent object itself but refused inside the request and in targets, while
 * repeated known keys are refused at each of these levels. Values are mostly read as stored,
 * without judging whether they make sense.
 */
#include "zoq/distribution/install/download_intent.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "zoq/distribution/metadata/stored_json.hpp"

namespace zoq::distribution {
namespace {

const std::string kDigest(64, 'a');

// Doubled braces are fmt's escape for literal ones. The path is pasted in without JSON escaping,
// so it must not contain quotes or backslashes.
std::string target_text(std::string_view path) {
  return fmt::format(R"({{"path":"{}","size":5,"sha256":"{}"}})", path, kDigest);
}

// `extra` lands after the last member, inside the object, so it has to bring its own leading
// comma, as in `,"mirror":true`.
std::string request_text(std::string_view extra = "") {
  return fmt::format(R"({{"repository":"https://r.example/","https":true,"trusted_root":"/t/root.json",)"
                     R"("channel":"stable","release":"r1","components":["runtime","editor"]{}}})",
                     extra);
}

// An intent with `request`, `release_target` and `archives` as given, and `tail` appended inside.
std::string intent_text(const std::string& request, std::string_view tail = "") {
  // `tail` also needs a leading comma. The request is inserted as raw text, which lets a case pass
  // one that is already spoiled.
  return fmt::format(R"({{"request":{},"root_identity":"{}","release_target":{},"archives":[{},{}]{}}})", request,
                     kDigest, target_text("releases/r1.json"), target_text("a/runtime.zip"),
                     target_text("a/editor.zip"), tail);
}

// Gives "read" on success, otherwise the reader's bare message without the prefix that `display`
// may add.
std::string failure(std::string_view text) {
  auto read = intent_from_json(text);
  return read ? "read" : read.error().message();
}

TEST(DownloadIntent, WritesCompactInDeclarationOrderAndReadsBack) {
  Intent intent{DownloadRequest{"/mirror", false, "/t/root.json", Channel::candidate, "r1", {"runtime"}}, kDigest,
                Target{"releases/r1.json", 9, kDigest}, {Target{"a/runtime.zip", 5, kDigest}}};
  auto text = intent_to_json(intent);
  ASSERT_TRUE(text) << text.error().display();
  // Comparing the whole text fixes the key order and the absence of spaces, at the nested levels
  // too.
  EXPECT_EQ(*text, R"({"request":{"repository":"/mirror","https":false,"trusted_root":"/t/root.json",)"
                   R"("channel":"candidate","release":"r1","components":["runtime"]},"root_identity":")" +
                       kDigest + R"(","release_target":{"path":"releases/r1.json","size":9,"sha256":")" + kDigest +
                       R"("},"archives":[{"path":"a/runtime.zip","size":5,"sha256":")" + kDigest + R"("}]})");
  auto back = intent_from_json(*text);
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(*back, intent);

  // The byte 0xFF never occurs in valid UTF-8, so this path has no JSON string form. Writing must
  // fail instead of storing a different path.
  intent.request.trusted_root = std::filesystem::path(std::string("/t/\xff.json"));
  auto bad = intent_to_json(intent);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().message(), "path contains invalid UTF-8 characters");
}

TEST(DownloadIntent, ReadingPolicy) {
  struct Case {
    std::string name;
    std::string text;
    std::string expected;  // "read" or the reader's message
  };
  const std::string base = intent_text(request_text());
  // A root identity of "x" is no obstacle here, so the missing archives are the only fault
  // reported.
  const std::string no_archives =
      fmt::format(R"({{"request":{},"root_identity":"x","release_target":{}}})", request_text(), target_text("r"));
  // A missing key is reported in declaration order, not in the order of the text. With an empty
  // request and other keys missing as well, the error comes from inside the request, so that
  // object is checked for completeness while it is being read, before the outer one. A repeated
  // key is refused only if the reader knows it; "x" may occur twice because its values are
  // skipped.
  const std::vector<Case> cases = {
      {"plain", base, "read"},
      {"keys in another order",
       fmt::format(R"({{"archives":[],"release_target":{},"root_identity":"","request":{}}})", target_text("r"),
                   request_text()),
       "read"},
      {"unknown top-level key skipped", intent_text(request_text(), R"(,"later":{"a":[1,2]})"), "read"},
      {"repeated unknown key and repeats inside it", intent_text(request_text(), R"(,"x":{"a":1,"a":2},"x":3)"),
       "read"},
      {"trailing whitespace", base + " \t\r\n", "read"},
      {"missing archives", no_archives, "missing field `archives`"},
      {"first missing key in order", R"({"request":{},"archives":[]})", "missing field `repository`"},
      {"missing keys reported in declaration order", R"({"archives":[]})", "missing field `request`"},
      {"unknown key inside request", intent_text(request_text(R"(,"mirror":true)")),
       "unknown field `mirror`, expected one of `repository`, `https`, `trusted_root`, `channel`, `release`, "
       "`components`"},
      {"repeated top-level key", intent_text(request_text(), R"(,"root_identity":"y")"),
       "duplicate field `root_identity`"},
      {"repeated key inside request", intent_text(request_text(R"(,"https":false)")), "duplicate field `https`"},
      {"repeated key inside an archive target",
       fmt::format(R"({{"request":{},"root_identity":"","release_target":{},"archives":[{{"path":"a","path":"b"}}]}})",
                   request_text(), target_text("r")),
       "duplicate field `path`"},
      {"https as a string", intent_text(request_text().replace(request_text().find("true"), 4, "\"yes\"")),
       "invalid type: string \"yes\", expected a boolean"},
      {"component that is a number", intent_text(request_text().replace(request_text().find("\"editor\""), 8, "7")),
       "invalid type: integer `7`, expected a string"},
      {"channel differing in case", intent_text(request_text().replace(request_text().find("stable"), 6, "Stable")),
       "unknown variant `Stable`, expected one of `stable`, `preview`, `candidate`, `nightly`"},
      {"text after the value", base + " x", "*"},
      {"not JSON", "{", "*"},
  };
  for (const auto& c : cases) {
    const std::string got = failure(c.text);
    // For malformed text only the refusal matters; the parser's wording isn't fixed.
    if (c.expected == "*") {
      EXPECT_NE(got, "read") << c.name;
    } else {
      EXPECT_EQ(got, c.expected) << c.name;
    }
  }
}

TEST(DownloadIntent, TargetsAreReadAsStoredWithoutFormRules) {
  // Size of 2^53, an empty digest and an unsafe path are read; the worker's
  // comparison with what it verifies anew is what refuses them.
  auto loose = target_from_json(R"({"path":"../x","size":9007199254740992,"sha256":""} )");
  ASSERT_TRUE(loose) << loose.error().display();
  // The size must come back exact, as a 64-bit integer.
  EXPECT_EQ(*loose, (Target{"../x", 9007199254740992ULL, ""}));

  // A negative integer is a wrong value, but 1.0 and 1e3 are wrong types even though they are
  // whole numbers. The message for 1e3 shows the parsed number, 1000.0, not the source text.
  const std::vector<std::pair<std::string, std::string>> refused = {
      {R"({"path":"a","size":-1,"sha256":""})", "invalid value: integer `-1`, expected u64"},
      {R"({"path":"a","size":1.0,"sha256":""})", "invalid type: floating point `1.0`, expected u64"},
      {R"({"path":"a","size":1e3,"sha256":""})", "invalid type: floating point `1000.0`, expected u64"},
      {R"({"path":"a","size":1,"sha256":"","extra":0})", "unknown field `extra`, expected one of `path`, `size`, `sha256`"},
      {R"({"path":"a","size":1,"size":1,"sha256":""})", "duplicate field `size`"},
      {R"({"size":1})", "missing field `path`"},
  };
  for (const auto& [text, message] : refused) {
    auto read = target_from_json(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message(), message) << text;
  }
}

TEST(DownloadIntent, NestingLimitOf128Containers) {
  auto nested = [](std::size_t depth) {
    // The intent object is one level; the skipped value adds the rest.
    return intent_text(request_text(), ",\"deep\":" + std::string(depth - 1, '[') + std::string(depth - 1, ']'));
  };
  // Depth 128 is the intent object plus 127 arrays, the deepest accepted nesting. One more array
  // fails although the key "deep" is unknown, so skipped values count towards the limit as well.
  EXPECT_EQ(failure(nested(128)), "read");
  EXPECT_EQ(failure(nested(129)), "recursion limit exceeded");
}

TEST(DownloadIntent, RequestArgumentReadsShapeOnly) {
  // An HTTPS URL with `https` false, repeated components and empty texts are
  // read as given: the opener and the planner judge them.
  auto request = download_request_from_json(nlohmann::json::parse(
      R"({"repository":"https://r.example/","https":false,"trusted_root":"","channel":"nightly",)"
      R"("release":"","components":["a","a"]})"));
  // This reader takes an already parsed JSON value, and its error is a plain string, hence no
  // `display` or `message` call.
  ASSERT_TRUE(request) << request.error();
  EXPECT_FALSE(request->https);
  EXPECT_EQ(request->channel, Channel::nightly);
  // Both copies of "a" survive, so reading doesn't remove repeats.
  EXPECT_EQ(request->components, (std::vector<std::string>{"a", "a"}));

  auto missing = download_request_from_json(nlohmann::json::parse(R"({"repository":"x","https":true})"));
  ASSERT_FALSE(missing);
  // Channel, release and components are missing too; the first missing one in declaration order is
  // named.
  EXPECT_EQ(missing.error(), "missing field `trusted_root`");
}

}  // namespace
}  // namespace zoq::distribution
