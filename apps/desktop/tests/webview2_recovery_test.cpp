/*
 * Tests the recovery step that searches for a runtime folder when the system's own discovery
 * fails, with folder trees on disk and a map in place of the process environment. The step calls a
 * probe first; if that fails, it scans one base folder for the highest version that has the
 * executable, puts that folder in a variable and probes again. A successful second probe returns
 * the folder and leaves the variable set, a failed one removes it. Tree builds the folders, and
 * Probe reads the same environment object that the recovery changes.
 */
#include "webview2_recovery.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::desktop {
namespace {

namespace fs = std::filesystem;
using zoq::testing::TempDir;
using zoq::testing::write_file;

// A fake Program Files tree: each entry is a folder under the runtime folder,
// with or without the executable; "file:" entries are plain files.
struct Tree {
  TempDir dir;
  // The argument names one base folder, such as "pf" or "pf86", so a single tree can hold several
  // bases side by side.
  fs::path base(const std::string& which) const { return dir / which; }
  void add(const std::string& which, const std::string& name, bool executable = true) {
    const fs::path folder = base(which) / kRuntimeApplicationFolder / name;
    fs::create_directories(folder);
    // Without the executable the version folder still exists, which gives the scan a candidate it
    // has to pass over.
    if (executable) write_file(folder / kRuntimeExecutable, "MZ");
  }
  void add_file(const std::string& which, const std::string& name) {
    write_file(base(which) / kRuntimeApplicationFolder / name, "x");
  }
};

// The probe fails until the variable names a folder: the system's own
// discovery is broken, the recovered folder is good.
struct Probe {
  // Must be the environment passed to the recovery, since the second call succeeds by seeing the
  // variable that was just set there.
  const MapRuntimeEnvironment* environment;
  // When false, the probe fails even with the variable set, as if the folder found did not work
  // either.
  bool second_succeeds = true;
  // Read after the run, which is why the tests pass the probe through std::ref; a copy would keep
  // the count to itself.
  int calls = 0;
  bool operator()() {
    ++calls;
    return second_succeeds && environment->get(kRuntimeFolderVariable).has_value();
  }
};

TEST(WebView2Recovery, ParsesVersionNames) {
  struct Case {
    const char* name;
    bool valid;
    RuntimeVersion version;
  };
  const std::vector<Case> cases = {
      {"120.0.2210.91", true, {120, 0, 2210, 91}},
      {"+121.0.0.0", true, {121, 0, 0, 0}},
      {"01.2.3.4", true, {1, 2, 3, 4}},
      {"4294967295.0.0.0", true, {4294967295u, 0, 0, 0}},
      {"4294967296.0.0.0", false, {}},
      {"120.0.2210", false, {}},
      {"120.0.2210.91.1", false, {}},
      {"120.0.x.91", false, {}},
      {"120.0..91", false, {}},
      {"++1.0.0.0", false, {}},
      {"+.0.0.0", false, {}},
      {"-1.0.0.0", false, {}},
      {"1.0.0.0 ", false, {}},
      {"temp", false, {}},
      {"", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_runtime_version(c.name);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.name;
    // A wrongly accepted name has already failed the check above, so it is not also compared with
    // the placeholder version.
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, c.version) << c.name;
    }
  }
}

TEST(WebView2Recovery, PicksTheNewestQualifyingFolder) {
  struct Case {
    const char* title;
    std::vector<std::pair<std::string, bool>> folders;  // name, has executable
    std::vector<std::string> files;
    // Empty when no folder qualifies; the recovery must then return nothing and leave the variable
    // unset.
    std::optional<std::string> chosen;
  };
  const std::vector<Case> cases = {
      {"numbers, not text", {{"109.0.1518.78", true}, {"120.0.2210.91", true}, {"99.0.1150.55", true}}, {}, "120.0.2210.91"},
      {"missing executable never chosen", {{"120.0.2210.91", true}, {"121.0.0.0", false}}, {}, "120.0.2210.91"},
      {"later part compared", {{"120.0.2210.91", true}, {"120.0.2210.133", true}}, {}, "120.0.2210.133"},
      {"major wins", {{"120.999.9999.9999", true}, {"121.0.0.0", true}}, {}, "121.0.0.0"},
      {"malformed names ignored",
       {{"temp", true}, {"120.0.2210", true}, {"120.0.2210.91.1", true}, {"120.0.x.91", true}, {"120.0..91", true},
        {"1.0.0.1", true}},
       {"130.0.0.0"},
       "1.0.0.1"},
      {"only files and non-version folders", {{"temp", true}, {"EBWebView", false}}, {"130.0.0.0"}, std::nullopt},
  };
  for (const auto& c : cases) {
    // Tree and environment are new for each case, so no folder or variable carries over from the
    // one before.
    Tree tree;
    for (const auto& [name, executable] : c.folders) tree.add("pf", name, executable);
    for (const auto& name : c.files) tree.add_file("pf", name);
    MapRuntimeEnvironment environment;
    environment.set("ProgramFiles", tree.base("pf").native());
    Probe probe{&environment};
    const auto result = recover_webview2_runtime(environment, std::ref(probe));
    if (c.chosen) {
      const fs::path expected = tree.base("pf") / kRuntimeApplicationFolder / *c.chosen;
      ASSERT_TRUE(result.has_value()) << c.title;
      EXPECT_EQ(*result, expected) << c.title;
      // The variable holds the full path of the version folder, the same path that is returned.
      EXPECT_EQ(environment.get(kRuntimeFolderVariable), expected.native()) << c.title;
    } else {
      EXPECT_FALSE(result.has_value()) << c.title;
      EXPECT_FALSE(environment.get(kRuntimeFolderVariable).has_value()) << c.title;
    }
  }
}

TEST(WebView2Recovery, EqualVersionsTakeTheLaterListingEntry) {
  Tree tree;
  tree.add("pf", "120.0.2210.91");
  // Parses to 120, 0, 2210, 91 like the folder above, yet is a different name on disk, so the two
  // tie as versions.
  tree.add("pf", "+120.0.2210.091");
  // The expected winner is whichever the directory listing returns last.
  std::string last;
  // The order of a directory listing is unspecified, so neither name can be written into the test
  // as the winner.
  for (const auto& entry : fs::directory_iterator(tree.base("pf") / kRuntimeApplicationFolder)) {
    last = entry.path().filename();
  }
  MapRuntimeEnvironment environment;
  environment.set("ProgramFiles", tree.base("pf").native());
  Probe probe{&environment};
  const auto result = recover_webview2_runtime(environment, std::ref(probe));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->filename(), last);
}

TEST(WebView2Recovery, LeavesTheEnvironmentAloneWhenNothingIsRecovered) {
  Tree tree;
  tree.add("pf", "120.0.2210.91");
  tree.add("pf86", "121.0.0.0");
  // This base exists but has no runtime folder below it.
  fs::create_directories(tree.base("empty86"));

  {  // A preset variable, even empty, stops the step before the probe.
    MapRuntimeEnvironment environment;
    environment.set(kRuntimeFolderVariable, "");
    environment.set("ProgramFiles", tree.base("pf").native());
    Probe probe{&environment};
    EXPECT_FALSE(recover_webview2_runtime(environment, std::ref(probe)).has_value());
    EXPECT_EQ(probe.calls, 0);
    EXPECT_EQ(environment.get(kRuntimeFolderVariable), "");
  }
  {  // A working runtime: nothing scanned.
    MapRuntimeEnvironment environment;
    environment.set("ProgramFiles", tree.base("pf").native());
    int calls = 0;
    // The lambda succeeds on its first call, and the count of 1 shows that no second probe
    // followed.
    EXPECT_FALSE(recover_webview2_runtime(environment, [&] { return ++calls > 0; }).has_value());
    EXPECT_EQ(calls, 1);
    EXPECT_FALSE(environment.get(kRuntimeFolderVariable).has_value());
  }
  {  // ProgramFiles(x86) wins even when its runtime folder is missing.
    MapRuntimeEnvironment environment;
    environment.set("ProgramFiles(x86)", tree.base("empty86").native());
    // This base holds a version that would qualify, so the empty result shows that the scan does
    // not fall back to it.
    environment.set("ProgramFiles", tree.base("pf").native());
    Probe probe{&environment};
    EXPECT_FALSE(recover_webview2_runtime(environment, std::ref(probe)).has_value());
    EXPECT_FALSE(environment.get(kRuntimeFolderVariable).has_value());
  }
  {  // ProgramFiles(x86) with a trailing "/" is scanned as well.
    MapRuntimeEnvironment environment;
    environment.set("ProgramFiles(x86)", tree.base("pf86").native() + "/");
    Probe probe{&environment};
    const auto result = recover_webview2_runtime(environment, std::ref(probe));
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->filename(), "121.0.0.0");
  }
  {  // A failing second probe removes the variable again.
    MapRuntimeEnvironment environment;
    environment.set("ProgramFiles", tree.base("pf").native());
    // Both calls fail: the first starts the scan, the second runs with the variable set to
    // 120.0.2210.91 and causes it to be removed.
    Probe probe{&environment, false};
    EXPECT_FALSE(recover_webview2_runtime(environment, std::ref(probe)).has_value());
    EXPECT_EQ(probe.calls, 2);
    // The one value left is ProgramFiles, so the variable was erased and not just set to an empty
    // string.
    EXPECT_EQ(environment.values().size(), 1u);
  }
  {  // Relative and missing bases.
    MapRuntimeEnvironment relative;
    relative.set("ProgramFiles", "pf");
    Probe probe{&relative};
    EXPECT_FALSE(recover_webview2_runtime(relative, std::ref(probe)).has_value());
    MapRuntimeEnvironment none;
    Probe none_probe{&none};
    EXPECT_FALSE(recover_webview2_runtime(none, std::ref(none_probe)).has_value());
  }
}

TEST(WebView2Recovery, ExecutableMustBeARegularFile) {
  Tree tree;
  tree.add("pf", "120.0.0.0", false);
  // Makes a directory that bears the executable's name, which a mere existence check would accept.
  fs::create_directories(tree.base("pf") / kRuntimeApplicationFolder / "120.0.0.0" / kRuntimeExecutable);
  tree.add("pf", "100.0.0.0");
  fs::create_directories(tree.base("pf") / kRuntimeApplicationFolder / "130.0.0.0");
  fs::create_symlink(tree.base("pf") / kRuntimeApplicationFolder / "100.0.0.0" / kRuntimeExecutable,
                     tree.base("pf") / kRuntimeApplicationFolder / "130.0.0.0" / kRuntimeExecutable);
  MapRuntimeEnvironment environment;
  environment.set("ProgramFiles", tree.base("pf").native());
  Probe probe{&environment};
  const auto result = recover_webview2_runtime(environment, std::ref(probe));
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->filename(), "130.0.0.0");  // a link to a file is followed
}

// Calls the real probe instead of the fake one, so the result depends on the WebKit installed
// where the test runs.
TEST(WebView2Recovery, ProductionProbeReportsWebKit) { EXPECT_TRUE(webkit_runtime_probe()); }

}  // namespace
}  // namespace zoq::desktop
