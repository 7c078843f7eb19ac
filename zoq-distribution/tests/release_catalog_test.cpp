/*
 * Checks how release catalogs are read, written, searched and matched against a release manifest.
 * Many cases start from a valid fixture, change it, send it through serialize_catalog and
 * read_catalog, and compare the text from outcome, which is "ok" or the exact error message. A
 * broken catalog reaches the reader as text, so serialisation has to write data that breaks the
 * rules instead of refusing it. The selection tests search a catalog in memory and get back
 * pointers to its entries, so the catalog must outlive the result. Rewording an error or swapping
 * two checks in the reader shows up here.
 */
#include "zoq/distribution/release/release_catalog.hpp"

#include <gtest/gtest.h>

#include <functional>

#include <fmt/format.h>

#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/outcome.hpp"

namespace zoq::distribution {
namespace {

using testing::make_catalog_entry;
using testing::valid_catalog;
using testing::valid_catalog_entry;
using testing::valid_release_manifest;

using testing::outcome;

// A catalog of `count` distinct valid releases of one target.
Catalog catalog_of(std::size_t count) {
  // Starting from the fixture keeps its schema version and channel valid, so that only the entries
  // vary with `count`.
  auto catalog = valid_catalog();
  catalog.releases.clear();
  for (std::size_t i = 0; i < count; ++i) {
    // The index goes into both the id and the minor version: i = 7 gives zoq-7 at 1.7.0. Ids must
    // differ because a repeated one is refused, and the manifest path, which must also be unique,
    // follows from the id.
    catalog.releases.push_back(make_catalog_entry(fmt::format("zoq-{}", i), fmt::format("1.{}.0", i)));
  }
  return catalog;
}

// The valid release and two more, so that rules about earlier entries have
// something to compare with.
Catalog three_releases() {
  auto catalog = valid_catalog();
  // The tests address these entries by position: index 1 keeps the default target and index 2 is
  // the Windows build. Changing the order here changes what their mutations hit.
  catalog.releases.push_back(make_catalog_entry("zoq-1.1.0", "1.1.0"));
  catalog.releases.push_back(make_catalog_entry("zoq-1.2.3-windows", "1.2.3", Platform::windows));
  return catalog;
}

struct RuleCase {
  const char* name;
  // Edits the catalog in memory, before it is serialised.
  std::function<void(Catalog&)> mutate;
  // The message without the prefix "invalid distribution metadata: ", which the test puts in
  // front.
  std::string message;
};

TEST(ReleaseCatalog, EachRuleReportsItsMessage) {
  // Cases with two faults fix the order of the checks: the schema comes before the entries, and
  // within an entry the id comes before the version. The numeric cases sit one step past a limit:
  // 4097 releases against 4096, 4294967296 against the largest uint32, and 2^53 against a largest
  // size of 2^53 - 1.
  const std::vector<RuleCase> cases = {
      {"schema 2", [](auto& c) { c.schema_version = 2; }, "unsupported catalog schema or release count"},
      {"schema beats entries", [](auto& c) { c.schema_version = 0; c.releases[1].release_id = "X"; },
       "unsupported catalog schema or release count"},
      {"4097 releases", [](auto& c) { c = catalog_of(4097); }, "unsupported catalog schema or release count"},
      {"release id not an identifier", [](auto& c) { c.releases[1].release_id = "Zoq-1.1.0"; }, "invalid identifier: Zoq-1.1.0"},
      {"release id checked before version", [](auto& c) { c.releases[1].release_id = "X"; c.releases[1].version = "x"; },
       "invalid identifier: X"},
      {"version with a leading zero", [](auto& c) { c.releases[1].version = "1.02.3"; }, "invalid version component"},
      {"version of two parts", [](auto& c) { c.releases[1].version = "1.2"; }, "version must have three uint32 components"},
      {"version part above uint32", [](auto& c) { c.releases[1].version = "4294967296.0.0"; }, "version component exceeds uint32"},
      {"manifest path unsafe", [](auto& c) { c.releases[1].manifest.path = "releases//x.json"; },
       "unsafe relative path: releases//x.json"},
      {"manifest digest in upper case", [](auto& c) { c.releases[1].manifest.sha256[0] = 'A'; }, "invalid target size or SHA-256"},
      {"manifest size of 2^53", [](auto& c) { c.releases[1].manifest.size = 9007199254740992ull; }, "invalid target size or SHA-256"},
      {"release id repeated, all else differs",
       [](auto& c) {
         // With version, architecture and configuration all changed, and a path that already
         // differs, the id is the only thing the two entries share. Uniqueness of ids therefore
         // holds over the whole catalog and not for each target.
         auto& e = c.releases[2];
         e.release_id = c.releases[0].release_id;
         e.version = "2.0.0";
         e.architecture = Architecture::aarch64;
         e.configuration = Configuration::debug;
       },
       "duplicate catalog release or target"},
      {"manifest path repeated in other case",
       [](auto& c) { c.releases[1].manifest.path = "Releases/ZOQ-1.2.3/Release.json"; },
       "duplicate catalog release or target"},
      {"manifest path repeated, other size and digest",
       [](auto& c) {
         // The ids still differ, so the shared path alone makes the entry a duplicate; a different
         // size does not turn it into another target.
         c.releases[1].manifest.path = c.releases[0].manifest.path;
         c.releases[1].manifest.size = 1;
       },
       "duplicate catalog release or target"},
      // Each entry is checked completely before the next one.
      {"earlier entry's duplicate first",
       [](auto& c) { c.releases[1].release_id = c.releases[0].release_id; c.releases[2].version = "1.02.3"; },
       "duplicate catalog release or target"},
      {"earlier entry's version first",
       [](auto& c) { c.releases[1].version = "01.1.0"; c.releases[2].release_id = c.releases[0].release_id; },
       "invalid version component"},
  };
  // The unchanged fixture must read as "ok" first. Otherwise a failure below could come from the
  // fixture and not from the mutation.
  ASSERT_EQ(outcome(read_catalog(serialize_catalog(three_releases()))), "ok");
  for (const auto& c : cases) {
    // Built anew for each case, so that one mutation cannot leak into the next.
    auto catalog = three_releases();
    c.mutate(catalog);
    EXPECT_EQ(outcome(read_catalog(serialize_catalog(catalog))), "invalid distribution metadata: " + c.message)
        << c.name;
  }
}

TEST(ReleaseCatalog, AcceptedEdges) {
  // These catalogs lie just inside the rules, 4096 entries being the largest count that is read.
  // Each must come back equal to what was written, not merely without an error.
  const std::vector<std::pair<const char*, Catalog>> cases = {
      {"no releases", catalog_of(0)},
      {"4096 releases", catalog_of(4096)},
      {"same digest, other path", [] {
         // Two entries may share a digest as long as their ids and paths differ.
         auto c = three_releases();
         c.releases[1].manifest.sha256 = c.releases[0].manifest.sha256;
         return c;
       }()},
      {"repeated version", [] {
         // Versions need not be unique; the selection breaks such ties by release id.
         auto c = three_releases();
         c.releases[1].version = c.releases[0].version;
         return c;
       }()},
  };
  for (const auto& [name, catalog] : cases) {
    const auto read = read_catalog(serialize_catalog(catalog));
    ASSERT_EQ(outcome(read), "ok") << name;
    EXPECT_EQ(*read, catalog) << name;
  }
}

TEST(ReleaseCatalog, DecodingAndSizeFailures) {
  // The faults here cannot be expressed in a Catalog value, so they are cut into the text of a
  // valid one.
  const auto text = serialize_catalog(valid_catalog());
  // Replaces only the first match. If `from` does not occur, find gives npos and
  // std::string::replace throws std::out_of_range, so a change in the text format cannot turn a
  // case into a silent no-op.
  auto replace = [&](std::string_view from, std::string_view to) {
    auto copy = text;
    copy.replace(copy.find(from), from.size(), to);
    return copy;
  };
  // Messages are given in full because decoding faults and the size fault have different prefixes.
  // The edits keep the JSON well formed: the null case, for instance, moves the old array to a
  // field "x", and the null is reported before that unknown field is reached. The last input is
  // padded with spaces to one byte over catalog_size_limit.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {replace(R"("kind":"catalog")", R"("kind":"Catalog")"),
       "distribution JSON: unknown variant `Catalog`, expected `catalog`"},
      {replace(R"("product":"zoq-engine")", R"("product":"zoq")"),
       "distribution JSON: unknown variant `zoq`, expected `zoq-engine`"},
      {replace(R"("channel":"stable")", R"("channel":"beta")"),
       "distribution JSON: unknown variant `beta`, expected one of `stable`, `preview`, `candidate`, `nightly`"},
      {replace(R"("releases":[)", R"("releases":null,"x":[)"),
       "distribution JSON: invalid type: null, expected a sequence"},
      {replace(R"("configuration":"shipping",)", ""), "distribution JSON: missing field `configuration`"},
      {replace(R"("release_id")", R"("Release_id")"),
       "distribution JSON: unknown field `Release_id`, expected one of `release_id`, `version`, `platform`, "
       "`architecture`, `configuration`, `manifest`"},
      {R"([1,"catalog","zoq-engine","stable"])",
       "distribution JSON: invalid length 4, expected struct Catalog with 5 elements"},
      {R"([1,"catalog","zoq-engine","stable",[["a","1.0.0","linux","x86_64","debug"]]])",
       "distribution JSON: invalid length 5, expected struct CatalogEntry with 6 elements"},
      {text + std::string(catalog_size_limit + 1 - text.size(), ' '),
       "invalid distribution metadata: metadata size limit exceeded"},
  };
  for (const auto& [input, message] : cases) {
    // The input is cut to 200 characters for the failure report, since the padded one is longer
    // than the size limit.
    EXPECT_EQ(outcome(read_catalog(input)), message) << input.substr(0, 200);
  }
  // A text of exactly the limit is read.
  EXPECT_EQ(outcome(read_catalog(text + std::string(catalog_size_limit - text.size(), ' '))), "ok");
}

TEST(ReleaseCatalog, CompactTextIsFixedAndReadsBack) {
  // No argument is left at its default, so each field of the entry has to appear in the text by
  // its own value.
  const auto entry = make_catalog_entry("zoq-2.0.0", "2.0.0", Platform::macos, Architecture::aarch64,
                                        Configuration::dev);
  EXPECT_EQ(serialize_catalog_entry(entry),
            fmt::format(R"({{"release_id":"zoq-2.0.0","version":"2.0.0","platform":"macos","architecture":"aarch64",)"
                        R"("configuration":"dev","manifest":{{"path":"releases/zoq-2.0.0/release.json","size":1000,)"
                        R"("sha256":"{}"}}}})",
                        entry.manifest.sha256));
  // An empty list is still written, as "releases":[], rather than left out.
  Catalog empty = catalog_of(0);
  empty.channel = Channel::nightly;
  EXPECT_EQ(serialize_catalog(empty), R"({"schema_version":1,"kind":"catalog","product":"zoq-engine",)"
                                      R"("channel":"nightly","releases":[]})");

  const auto catalog = three_releases();
  const auto text = serialize_catalog(catalog);
  // Entries inside a catalog have the same text as serialize_catalog_entry gives for them alone,
  // joined by commas in catalog order.
  EXPECT_EQ(text, fmt::format(R"({{"schema_version":1,"kind":"catalog","product":"zoq-engine","channel":"stable",)"
                              R"("releases":[{},{},{}]}})",
                              serialize_catalog_entry(catalog.releases[0]),
                              serialize_catalog_entry(catalog.releases[1]),
                              serialize_catalog_entry(catalog.releases[2])));
  const auto read = read_catalog(text);
  ASSERT_EQ(outcome(read), "ok");
  EXPECT_EQ(*read, catalog);
  // Reading and writing again gives the same bytes, so the compact form is stable.
  EXPECT_EQ(serialize_catalog(*read), text);

  // The array forms read as the same record.
  const auto& e = catalog.releases[1];
  // Records may also be written as arrays, with values in field order and no names; here the
  // catalog, its entry and the manifest target all are. The literals linux, x86_64 and shipping
  // must agree with the defaults of make_catalog_entry, which built this entry.
  const auto array_text =
      fmt::format(R"([1,"catalog","zoq-engine","stable",[["{}","{}","linux","x86_64","shipping",["{}",{},"{}"]]]])",
                  e.release_id, e.version, e.manifest.path, e.manifest.size, e.manifest.sha256);
  const auto from_array = read_catalog(array_text);
  ASSERT_EQ(outcome(from_array), "ok");
  Catalog one = catalog;
  // `e` refers into `catalog` and not into `one`, so replacing this list does not invalidate it.
  one.releases = {e};
  EXPECT_EQ(*from_array, one);
}

TEST(ReleaseCatalog, EveryPrefixAndByteFlipIsAnErrorValueOrACatalog) {
  const std::string text = serialize_catalog(three_releases());
  // Stops one short of the full text. Each shorter prefix lacks at least the closing brace, so
  // none may be read as a catalog.
  for (std::size_t length = 0; length < text.size(); ++length) {
    EXPECT_FALSE(read_catalog(text.substr(0, length))) << length;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    // The masks change the lowest bit, the bit that separates upper from lower case in ASCII
    // letters, and the top bit, which takes the byte out of ASCII.
    for (const unsigned char mask : {0x01, 0x20, 0x80}) {
      auto flipped = text;
      flipped[i] = static_cast<char>(static_cast<unsigned char>(flipped[i]) ^ mask);
      const auto read = read_catalog(flipped);
      // Both results are allowed. A size of 1000 whose last digit becomes 1, for example, is still
      // valid as 1001, and such a catalog must then survive being written and read again.
      if (!read) continue;
      const auto back = read_catalog(serialize_catalog(*read));
      ASSERT_EQ(outcome(back), "ok") << i;
      EXPECT_EQ(*back, *read) << i;
    }
  }
}

// The default target is that of make_catalog_entry, so entries built without a target are the ones
// found. The ids are copied out, which lets the result outlive a temporary catalog.
std::vector<std::string> selected_ids(const Catalog& catalog, Platform platform = Platform::linux_,
                                      Architecture architecture = Architecture::x86_64,
                                      Configuration configuration = Configuration::shipping) {
  std::vector<std::string> ids;
  for (const CatalogEntry* entry : select_catalog_releases_for_target(catalog, platform, architecture, configuration)) {
    ids.push_back(entry->release_id);
  }
  return ids;
}

TEST(ReleaseCatalog, SelectionIsNewestFirstForOneTarget) {
  Catalog catalog = catalog_of(0);
  // The 9.0.0 entries belong to other targets and would rank near the top if the filter let them
  // through. Versions compare as numbers, so 1.10.0 precedes 1.9.10, which precedes 1.9.0. The
  // three entries at 1.9.0 are ordered by id: a-build, b-build, r-1.9.0.
  catalog.releases = {
      make_catalog_entry("r-1.9.0", "1.9.0"),
      make_catalog_entry("r-win", "9.0.0", Platform::windows),
      make_catalog_entry("r-1.10.0", "1.10.0"),
      make_catalog_entry("r-arm", "9.0.0", Platform::linux_, Architecture::aarch64),
      make_catalog_entry("r-0.20.1", "0.20.1"),
      make_catalog_entry("r-debug", "9.0.0", Platform::linux_, Architecture::x86_64, Configuration::debug),
      make_catalog_entry("b-build", "1.9.0"),
      make_catalog_entry("a-build", "1.9.0"),
      make_catalog_entry("r-max", "4294967295.0.0"),
      make_catalog_entry("r-patch", "1.9.10"),
  };
  ASSERT_EQ(outcome(read_catalog(serialize_catalog(catalog))), "ok");
  EXPECT_EQ(selected_ids(catalog), (std::vector<std::string>{"r-max", "r-1.10.0", "r-patch", "a-build", "b-build",
                                                             "r-1.9.0", "r-0.20.1"}));
  EXPECT_EQ(selected_ids(catalog, Platform::windows), std::vector<std::string>{"r-win"});
  EXPECT_EQ(selected_ids(catalog, Platform::linux_, Architecture::aarch64), std::vector<std::string>{"r-arm"});
  EXPECT_EQ(selected_ids(catalog, Platform::linux_, Architecture::x86_64, Configuration::debug),
            std::vector<std::string>{"r-debug"});
  EXPECT_TRUE(selected_ids(catalog, Platform::macos).empty());
  EXPECT_TRUE(selected_ids(catalog_of(0)).empty());

  // The selection borrows the catalog's own entries.
  const auto selected = select_catalog_releases_for_target(catalog, Platform::windows, Architecture::x86_64,
                                                           Configuration::shipping);
  ASSERT_EQ(selected.size(), 1u);
  // Compares addresses, not values. The pointers stay usable only while `catalog` lives and its
  // list of releases is not reallocated.
  EXPECT_EQ(selected[0], &catalog.releases[1]);
}

TEST(ReleaseCatalog, SelectionPlacesUnreadableVersionsLastAndIsStable) {
  // A catalog in memory that never passed read_catalog.
  Catalog catalog = catalog_of(0);
  // read_catalog would refuse this list for its bad versions and for the repeated id, but the
  // selection must still order it. Entries whose version cannot be parsed go after 0.0.1 and are
  // sorted by id among themselves, so a-bad precedes z-bad.
  catalog.releases = {
      make_catalog_entry("z-bad", "1.02.0"), make_catalog_entry("old", "0.0.1"), make_catalog_entry("a-bad", "x"),
      make_catalog_entry("twin", "2.0.0"),   make_catalog_entry("twin", "2.0.0"), make_catalog_entry("new", "2.0.0"),
  };
  // The twins now differ as records but still tie on version and id, so the selection has to keep
  // them in catalog order: index 3, then index 4.
  catalog.releases[4].manifest.path = "second-twin.json";
  const auto selected = select_catalog_releases_for_target(catalog, Platform::linux_, Architecture::x86_64,
                                                           Configuration::shipping);
  EXPECT_EQ(selected_ids(catalog), (std::vector<std::string>{"new", "twin", "twin", "old", "a-bad", "z-bad"}));
  EXPECT_EQ(selected[1], &catalog.releases[3]);
  EXPECT_EQ(selected[2], &catalog.releases[4]);
}

TEST(ReleaseCatalog, ReleaseMustMatchItsEntry) {
  // A mutation gets the release, the catalog and the entry, and changes one value on one side. The
  // channel is compared with the catalog, the other fields with the entry.
  const std::vector<std::pair<const char*, std::function<void(ReleaseManifest&, Catalog&, CatalogEntry&)>>>
      mismatches = {
          {"channel", [](auto& r, auto&, auto&) { r.channel = Channel::preview; }},
          {"catalog channel", [](auto&, auto& c, auto&) { c.channel = Channel::nightly; }},
          {"release id", [](auto&, auto&, auto& e) { e.release_id = "zoq-1.2.4"; }},
          {"version", [](auto& r, auto&, auto&) { r.build.version = "1.2.4"; }},
          {"platform", [](auto&, auto&, auto& e) { e.platform = Platform::windows; }},
          {"architecture", [](auto& r, auto&, auto&) { r.build.architecture = Architecture::aarch64; }},
          {"configuration", [](auto& r, auto&, auto&) { r.build.configuration = Configuration::debug; }},
      };
  // Builds three fresh fixtures that agree with each other. The mutation that does nothing,
  // checked first, proves that they do.
  const auto check = [](const std::function<void(ReleaseManifest&, Catalog&, CatalogEntry&)>& mutate) {
    auto release = valid_release_manifest();
    auto catalog = valid_catalog();
    auto entry = valid_catalog_entry();
    mutate(release, catalog, entry);
    return outcome(check_release_matches_catalog_entry(release, catalog, entry));
  };
  EXPECT_EQ(check([](auto&, auto&, auto&) {}), "ok");
  // The manifest target is the caller's business.
  EXPECT_EQ(check([](auto&, auto&, auto& e) { e.manifest = {"elsewhere.json", 1, std::string(64, 'f')}; }), "ok");
  for (const auto& [name, mutate] : mismatches) {
    // The same message covers each kind of mismatch, so the case name is what tells a failure
    // apart.
    EXPECT_EQ(check(mutate), "invalid distribution metadata: release metadata does not match catalog") << name;
  }
}

}  // namespace
}  // namespace zoq::distribution
