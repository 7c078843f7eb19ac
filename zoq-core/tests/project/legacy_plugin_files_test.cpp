/*
 * Pins how two old plugin files are read: the editor's selection, made of PluginState objects, and
 * the runtime configuration, made of Plugin objects. Each parser takes the whole text and returns
 * a set of names or one error message. Both tables go through run, which takes the parser as a
 * function pointer, and empty text is a valid file without names for both.
 */
#include "zoq/core/project/legacy_plugin_files.hpp"

#include <gtest/gtest.h>

namespace zoq::core::project {
namespace {

struct Case {
  std::string text;
  std::set<std::string> names;  // when `error` is empty
  // An empty text means that parsing must succeed; otherwise names is not looked at.
  std::string error;
};

// Wraps the fields in one complete object, so rows can join several of them. Rows about a wrong
// type or a missing brace spell out their text instead.
std::string state(std::string_view fields) { return "PluginState {" + std::string(fields) + "}\n"; }
std::string plugin(std::string_view fields) { return "Plugin {" + std::string(fields) + "}\n"; }

// Returns void because the ASSERT macros need that. A failed ASSERT leaves this function, so the
// remaining rows of that table are not run.
void run(const std::vector<Case>& cases,
         std::expected<std::set<std::string>, ProjectError> (*parse)(std::string_view)) {
  for (const Case& c : cases) {
    auto read = parse(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.text << ": " << read.error().display();
      EXPECT_EQ(*read, c.names) << c.text;
    } else {
      ASSERT_FALSE(read) << c.text;
      EXPECT_EQ(read.error().display(), c.error) << c.text;
    }
  }
}

TEST(LegacyPluginSelection, Table) {
  const std::string sel_true = R"(bool %Selected {true})";
  // Only selected ids are returned, with their spelling kept: B and A2 stay, while a has Selected
  // set to false and is dropped. Ids that differ only in case still clash, as Abc and aBC do, and
  // that error is reported although the second object lacks Selected. LoadCopy may be repeated,
  // but ID and Selected may not, and flags are accepted only in lower case.
  run({
          {"", {}, ""},
          {"  // only a comment\n", {}, ""},
          {state(R"(string %ID {"B"} bool %Selected {true} bool %LoadCopy {false} bool %LoadCopy {true})") +
               state(R"(string %ID {"a"} bool %Selected {false})") + state(R"(bool %Selected {true} string %ID {"A2"})"),
           {"A2", "B"}, ""},
          {state(R"(string %ID {"x"} bool %Selected {false})"), {}, ""},
          {state(R"(string %ID {"Abc"} )" + sel_true) + state(R"(string %ID {"aBC"})"), {},
           "Duplicate legacy PluginState ID"},
          {state(R"(string %ID {""} )" + sel_true), {}, "PluginState is missing its ID"},
          {state(R"(string %ID {"x"})"), {}, "PluginState is missing Selected"},
          {state(R"(bool %Selected {TRUE} string %ID {"x"})"), {}, "Invalid Selected flag in legacy PluginState"},
          {state(R"(string %ID {"x"} bool %LoadCopy {TRUE})"), {}, "Malformed or unsupported legacy PluginState field"},
          {state(R"(string %ID {"x"} string %Selected {"true"})"), {}, "Malformed or unsupported legacy PluginState field"},
          {state(R"(string %ID {"x"} bool %Selected {true} bool %Selected {true})"), {},
           "Malformed or unsupported legacy PluginState field"},
          {state(R"(string %ID {"x"} string %ID {"y"} )" + sel_true), {},
           "Malformed or unsupported legacy PluginState field"},
          {"PluginState $name {" + sel_true + "}", {}, "Legacy selection requires PluginState objects"},
          {", " + state(R"(string %ID {"x"} )" + sel_true), {}, "Legacy selection requires PluginState objects"},
          {R"(PluginState { string %ID {"x"})", {}, "Truncated legacy PluginState"},
      },
      parse_legacy_plugin_selection);
}

TEST(LegacyRuntimePlugins, Table) {
  // Paths are compared exactly here, unlike the ids above: Net and net are two plugins, while a
  // second a is a duplicate. A repeated LoadCopy is refused, which the selection parser allows.
  // Field names outside the known ones are errors and are not skipped.
  run({
          {"", {}, ""},
          {plugin(R"(string %Path {"Net"} string %PluginDirectory {"p"} bool %LoadCopy {true})") +
               plugin(R"(string %Path {"net"})"),
           {"Net", "net"}, ""},
          {plugin(R"(string %Path {""})"), {}, "Legacy runtime plugin requires Path"},
          {plugin(R"(bool %LoadCopy {true})"), {}, "Legacy runtime plugin requires Path"},
          {plugin(R"(string %Path {"a"})") + plugin(R"(string %Path {"a"})"), {}, "Duplicate legacy runtime plugin"},
          {plugin(R"(string %Path {"a"} bool %LoadCopy {true} bool %LoadCopy {true})"), {},
           "Duplicate legacy runtime plugin field"},
          {plugin(R"(string %Path {"a"} bool %LoadCopy {TRUE})"), {}, "Unsupported legacy runtime plugin field"},
          {plugin(R"(string %Path {"a"} string %Other {"b"})"), {}, "Unsupported legacy runtime plugin field"},
          {R"(Plugin { string %Path {"a"})", {}, "Malformed legacy runtime plugin field"},
          {"PluginState {}", {}, "Legacy runtime configuration requires Plugin objects"},
      },
      parse_legacy_runtime_plugins);
}

}  // namespace
}  // namespace zoq::core::project
