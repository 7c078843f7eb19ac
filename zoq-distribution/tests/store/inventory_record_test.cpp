/*
 * Exercises the inventory records that tie a package digest to the directory of its installed
 * object and to the repositories that vouched for it. Records are written through the store or
 * planted by hand as files, then looked up by path or through an already open inventory directory.
 * A lookup by path has three outcomes, which the tests keep apart: an error for an invalid digest
 * or record, nothing when the record or its object directory is absent, and the record itself.
 * Writing must leave either the new record or the old one, with no temporary file beside it.
 */
#include "zoq/distribution/store/inventory_record.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "zoq/distribution/store/store_files.hpp"
#include "zoq/testing/file_size_limit.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::read_file;
using zoq::testing::TempDir;
using zoq::testing::write_file;

// Lowercase hexadecimal at full length, so it passes as a digest; the record's file name is this
// text plus .json.
const std::string kDigest(64, 'c');
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";
const std::string kRepoA(64, '1');
const std::string kRepoB(64, '2');

struct InventoryRecord : ::testing::Test {
  TempDir dir;
  PackageStore store = *ensure_package_store(dir / "package-store");
  // An empty directory is enough here, because the lookup asks only that the object's directory
  // exists and does not check its contents.
  void make_object(const std::string& uuid = kUuid) {
    std::filesystem::create_directory(store_object_path(store, kDigest, uuid));
  }
};

TEST_F(InventoryRecord, WritesCompactRecordsAndFindsThemOnlyWithTheirObject) {
  // The repositories go in as B, A, B and come out as A, B, since the record holds an ordered set.
  ASSERT_TRUE(store_write_inventory_record(store, kDigest, InstalledObject{RawPath(kUuid), {kRepoB, kRepoA, kRepoB}}));
  EXPECT_EQ(read_file(store.inventory() / (kDigest + ".json")),
            R"({"directory":")" + kUuid + R"(","repositories":[")" + kRepoA + R"(",")" + kRepoB + R"("]})");
  auto found = store_find_installed_object(store, kDigest);
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->has_value()) << "the object directory is missing";
  make_object();
  found = store_find_installed_object(store, kDigest);
  ASSERT_TRUE(found && found->has_value());
  EXPECT_EQ((*found)->directory.unchecked_text(), kUuid);
  EXPECT_EQ((*found)->repositories, (std::set<std::string>{kRepoA, kRepoB}));
  EXPECT_TRUE(*store_has_authenticated_object(store, kDigest));

  // An empty repository set still counts as installed but not as authenticated, so the two lookups
  // part ways here.
  ASSERT_TRUE(store_write_inventory_record(store, kDigest, InstalledObject{RawPath(kUuid), {}}));
  EXPECT_TRUE(store_find_installed_object(store, kDigest)->has_value());
  EXPECT_FALSE(*store_has_authenticated_object(store, kDigest)) << "no repository vouched for it";
  for (const auto& entry : std::filesystem::directory_iterator(store.inventory())) {
    EXPECT_EQ(entry.path().filename(), kDigest + ".json") << "no temporary file stays";
  }
}

TEST_F(InventoryRecord, AFailedWriteOfTheRecordIsJsonAndLeavesTheOldOne) {
  make_object();
  ASSERT_TRUE(store_write_inventory_record(store, kDigest, InstalledObject{RawPath(kUuid), {kRepoA}}));
  const std::string old = read_file(store_record_path(store, kDigest));
  // Declared outside the block so that the file size limit is lifted before the result is examined
  // and files are read again.
  std::expected<void, DistributionError> written;
  {
    // The second repository adds 67 bytes, a comma, two quotes and 64 digits, so the new record
    // cannot fit within the old one's size.
    const zoq::testing::FileSizeLimit limit(old.size());
    written = store_write_inventory_record(store, kDigest, InstalledObject{RawPath(kUuid), {kRepoA, kRepoB}});
  }
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), DistributionError::Kind::Json) << written.error().display();
  EXPECT_EQ(read_file(store_record_path(store, kDigest)), old);
  for (const auto& entry : std::filesystem::directory_iterator(store.inventory()))
    EXPECT_FALSE(entry.path().filename().string().starts_with(".tmp")) << entry.path();
}

// Read below the open inventory directory, a record gives what the lookup by
// path gives, errors and texts included; only whether its object exists is
// left to the caller.
TEST_F(InventoryRecord, ARecordReadBelowTheOpenInventoryIsTheRecordFoundByPath) {
  make_object();
  const std::filesystem::path record = store_record_path(store, kDigest);
  const std::string valid = R"({"directory":")" + kUuid + R"(","repositories":[]})";
  // Clears whatever the previous case left, which may be a directory, a link or a FIFO; remove_all
  // deletes a link itself and not its target.
  const auto place = [&](const std::function<void()>& make) {
    std::filesystem::remove_all(record);
    make();
  };
  // Each case puts a different thing at the record's path. The one over the limit is valid JSON
  // with white space behind it, so only its size can be at fault. A FIFO has no writer, so a plain
  // blocking open for reading would hang the test.
  const struct {
    std::string name;
    std::function<void()> make;
  } cases[] = {
      {"missing", [] {}},
      {"valid", [&] { write_file(record, valid); }},
      {"not json", [&] { write_file(record, "{"); }},
      {"bad identity", [&] { write_file(record, R"({"directory":"x","repositories":[]})"); }},
      {"over the limit", [&] { write_file(record, valid + std::string(kInstalledObjectLimit, ' ')); }},
      {"directory", [&] { std::filesystem::create_directory(record); }},
      {"link", [&] {
         write_file(dir / "elsewhere.json", valid);
         std::filesystem::create_symlink(dir / "elsewhere.json", record);
       }},
      {"fifo", [&] { ASSERT_EQ(::mkfifo(record.c_str(), 0600), 0); }},
  };
  CheckedDirectories checked;
  // Opened once, before any case is placed, so every later read goes through the same open
  // directory and must still see the current entry.
  const auto inventory = CheckedDirectory::open(store.inventory(), checked);
  ASSERT_TRUE(inventory) << inventory.error().display();
  // Folds error, absence and success into one text so that both ways of reading can be compared
  // directly.
  const auto outcome = [](const std::expected<std::optional<InstalledObject>, DistributionError>& found) {
    if (!found) return found.error().display();
    return *found ? (*found)->directory.unchecked_text() : std::string("none");
  };
  for (const auto& c : cases) {
    place(c.make);
    const std::string by_path = outcome(store_find_installed_object(store, kDigest));
    EXPECT_EQ(outcome(read_installed_object_record(*inventory, kDigest)), by_path) << c.name;
    // Agreement alone would also hold if both reads failed alike, so the valid case is pinned to
    // its real value.
    if (c.name == "valid") {
      EXPECT_EQ(by_path, kUuid);
    }
  }
  EXPECT_EQ(outcome(read_installed_object_record(*inventory, std::string(64, 'C'))),
            "invalid distribution metadata: invalid package digest");
  // A record whose copy is gone: the lookup by path says so, the read leaves it.
  place([&] { write_file(record, valid); });
  // Only the object directory goes; the record stays, which separates the two reads.
  std::filesystem::remove(store_object_path(store, kDigest, kUuid));
  EXPECT_EQ(outcome(store_find_installed_object(store, kDigest)), "none");
  EXPECT_EQ(outcome(read_installed_object_record(*inventory, kDigest)), kUuid);
}

TEST_F(InventoryRecord, LookupsRefuseBadDigestsAndIdentities) {
  // The length is right at 64, so the single uppercase digit is what gets it refused.
  const auto bad_digest = store_find_installed_object(store, std::string(63, 'c') + "C");
  ASSERT_FALSE(bad_digest);
  EXPECT_EQ(bad_digest.error().display(), "invalid distribution metadata: invalid package digest");
  EXPECT_FALSE(store_find_installed_object(store, kDigest)->has_value()) << "no record, no error";
  // Only the lowercase, hyphenated form is accepted. Uppercase, braces and missing hyphens spell
  // the same identifier but are refused, and the form with ../ would lead out of the place where
  // objects live.
  for (const std::string& directory :
       {std::string("not-a-uuid"), std::string("0F8FAD5B-D9CB-469F-A165-70867728950E"), "{" + kUuid + "}",
        std::string("0f8fad5bd9cb469fa16570867728950e"), "../" + kUuid}) {
    write_file(store.inventory() / (kDigest + ".json"),
               R"({"directory":")" + directory + R"(","repositories":[]})");
    const auto refused = store_find_installed_object(store, kDigest);
    ASSERT_FALSE(refused) << directory;
    EXPECT_EQ(refused.error().display(), "invalid distribution metadata: invalid package store object identity");
  }
}

TEST_F(InventoryRecord, RecordsAreReadStrictlyWithinTheirLimit) {
  make_object();
  const std::string head = R"({"directory":")" + kUuid + R"(","repositories":[")" + kRepoA + R"("]})";
  const auto path = store.inventory() / (kDigest + ".json");
  // Trailing white space pads the record to the limit exactly, then one past it.
  write_file(path, head + std::string(65'536 - head.size(), ' '));
  EXPECT_TRUE(store_find_installed_object(store, kDigest)->has_value());
  write_file(path, head + std::string(65'537 - head.size(), ' '));
  EXPECT_EQ(store_find_installed_object(store, kDigest).error().display(),
            "invalid distribution metadata: metadata file exceeds limit: " + path.string());
  // The three texts lack a field, carry an unknown one and break off early.
  for (const std::string text : {R"({"directory":"x"})", R"({"directory":"x","repositories":[],"extra":1})", "{"}) {
    write_file(path, text);
    EXPECT_FALSE(store_find_installed_object(store, kDigest)) << text;
  }
  std::filesystem::remove(path);
  // The link's target does not exist. Following it would look like a missing record, which is no
  // error, so the failure shows that the link itself was noticed.
  std::filesystem::create_symlink(dir / "elsewhere.json", path);
  EXPECT_FALSE(store_find_installed_object(store, kDigest)) << "a linked record is refused";
}

}  // namespace
}  // namespace zoq::distribution
