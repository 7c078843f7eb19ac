/*
 * Compares an object directory on disk with an inventory of sized and hashed files plus a list of
 * metadata paths, and pins the exact message for each kind of difference. The first test plants
 * one fault at a time in a small tree shaped like a plugin. The next two use 200 files, enough to
 * show that the reported fault depends on inventory order and not on which check finishes first.
 * The last covers an empty inventory. In every case the inventory is computed from bytes held in
 * memory, so later changes on disk cannot alter what is expected.
 */
#include "zoq/distribution/store/object_inventory_check.hpp"

#include <sys/stat.h>

#include <functional>

#include <fmt/format.h>

#include <gtest/gtest.h>

#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

// Size and hash come from the given bytes and not from the file, so an entry can also describe a
// file that is absent or changed.
FileEntry entry_for(std::string path, std::string_view bytes) {
  return FileEntry{std::move(path), bytes.size(), sha256_hex(bytes), 420};
}

// A plugin-shaped object: two payload files, the artifact document at the
// root and the manifest two directories deep.
struct ObjectTree {
  TempDir dir;
  // Resolving links up front keeps a linked temporary directory out of the paths that the messages
  // are compared with.
  std::filesystem::path root = std::filesystem::canonical(dir.path());
  std::vector<FileEntry> inventory{entry_for("bin/libcore.so", "core"), entry_for("Content/readme.txt", "hello")};
  std::vector<std::string> metadata{"zoqPluginArtifact.json", "plugins/terrain/plugin.json"};
  // Writes the same bytes the inventory was computed from, so an untouched tree passes. The
  // metadata files are listed by path only, without size or hash.
  ObjectTree() {
    write_file(root / "bin/libcore.so", "core");
    write_file(root / "Content/readme.txt", "hello");
    write_file(root / "zoqPluginArtifact.json", "{}");
    write_file(root / "plugins/terrain/plugin.json", "{}");
  }
  // Turns the result into text, "ok" or the error's message, so that each case is one string
  // comparison.
  std::string check() const {
    const auto result = store_check_object_inventory(root, inventory, metadata);
    return result ? "ok" : result.error().display();
  }
};

TEST(ObjectInventoryCheck, AcceptsExactlyTheListedTreeAndNamesEachFault) {
  const std::string invalid = "invalid distribution metadata: ";
  // The expected text is a function of the tree because some messages contain the full path, which
  // is known only once the temporary directory exists. Unlisted paths are reported relative to the
  // object, and a byte that is not UTF-8 appears escaped as \xFF.
  const struct {
    const char* name;
    std::function<void(ObjectTree&)> change;
    std::function<std::string(const ObjectTree&)> expected;
  } cases[] = {
      {"intact", [](ObjectTree&) {}, [](const ObjectTree&) { return std::string("ok"); }},
      {"extra empty directory", [](ObjectTree& t) { std::filesystem::create_directory(t.root / "Content/empty"); },
       [&](const ObjectTree&) { return invalid + "unlisted path in installed package: Content/empty"; }},
      {"extra file", [](ObjectTree& t) { write_file(t.root / "plugins/stray", ""); },
       [&](const ObjectTree&) { return invalid + "unlisted path in installed package: plugins/stray"; }},
      {"extra file with a name that is not UTF-8", [](ObjectTree& t) { write_file(t.root / "plugins/st\xFFray", ""); },
       [&](const ObjectTree&) { return invalid + "unlisted path in installed package: plugins/st\\xFFray"; }},
      {"one byte changed", [](ObjectTree& t) { write_file(t.root / "Content/readme.txt", "hellO"); },
       [](const ObjectTree&) { return std::string("target integrity check failed: Content/readme.txt"); }},
      {"deleted metadata", [](ObjectTree& t) { std::filesystem::remove(t.root / "zoqPluginArtifact.json"); },
       [&](const ObjectTree&) { return invalid + "installed package is missing inventory paths"; }},
      {"inventory lists a metadata file",
       [](ObjectTree& t) { t.inventory.push_back(entry_for("zoqPluginArtifact.json", "{}")); },
       [&](const ObjectTree&) { return invalid + "package inventory overlaps its metadata"; }},
      {"file needed as a directory",
       [](ObjectTree& t) {
         // docs is listed as a file while docs/readme.txt needs it to be a directory. The file
         // matches its entry, so the fault lies between the two lists.
         write_file(t.root / "docs", "d");
         t.inventory.push_back(entry_for("docs", "d"));
         t.metadata.push_back("docs/readme.txt");
       },
       [&](const ObjectTree&) { return invalid + "package inventory overlaps a metadata directory"; }},
      {"listed file replaced by a link to identical bytes",
       [](ObjectTree& t) {
         // The copy has the right bytes, so following the link would give a matching hash; the
         // entry is refused for its type.
         write_file(t.root / "../same", "core");
         std::filesystem::remove(t.root / "bin/libcore.so");
         std::filesystem::create_symlink(t.root / "../same", t.root / "bin/libcore.so");
       },
       [&](const ObjectTree& t) {
         return invalid + "unexpected local plugin path type: " + (t.root / "bin/libcore.so").string();
       }},
      {"listed file replaced by a FIFO",
       [](ObjectTree& t) {
         // A plain open of a FIFO for reading waits for a writer and would hang, so the type has
         // to be known before the contents are read.
         std::filesystem::remove(t.root / "bin/libcore.so");
         ASSERT_EQ(::mkfifo((t.root / "bin/libcore.so").c_str(), 0600), 0);
       },
       [&](const ObjectTree& t) {
         return invalid + "unexpected local plugin path type: " + (t.root / "bin/libcore.so").string();
       }},
      {"linked directory on the way",
       [](ObjectTree& t) {
         // The files stay reachable through the link with the right contents. The error names the
         // linked directory and not the file below it.
         std::filesystem::rename(t.root / "bin", t.root / "../bin-real");
         std::filesystem::create_directory_symlink(t.root / "../bin-real", t.root / "bin");
       },
       [&](const ObjectTree& t) {
         return invalid + "plugin path crosses a link or non-directory: " + (t.root / "bin").string();
       }},
      {"linked metadata file",
       [](ObjectTree& t) {
         // The target is a regular file inside the object itself, and the link is still refused.
         std::filesystem::remove(t.root / "zoqPluginArtifact.json");
         std::filesystem::create_symlink(t.root / "Content/readme.txt", t.root / "zoqPluginArtifact.json");
       },
       [&](const ObjectTree& t) {
         return invalid + "unexpected local plugin path type: " + (t.root / "zoqPluginArtifact.json").string();
       }},
  };
  for (const auto& c : cases) {
    ObjectTree tree;
    std::filesystem::create_directory(tree.root / "object");
    // The object lives one level down so that files planted beside it stay outside.
    for (const char* top : {"bin", "Content", "plugins", "zoqPluginArtifact.json"}) {
      std::filesystem::rename(tree.root / top, tree.root / "object" / top);
    }
    // Moved down before the change runs, so a path such as root/../same lands beside the object
    // but still inside the temporary directory.
    tree.root /= "object";
    c.change(tree);
    EXPECT_EQ(tree.check(), c.expected(tree)) << c.name;
  }
}

TEST(ObjectInventoryCheck, OfSeveralFaultyFilesTheFirstInInventoryOrderIsReported) {
  // Each file holds its own name, so writing x changes both its size and its hash.
  const auto changed = [](const std::filesystem::path& root, int n) { write_file(root / fmt::format("d/f{:03}", n), "x"); };
  const auto linked = [](const std::filesystem::path& root, int n) {
    const auto path = root / fmt::format("d/f{:03}", n);
    std::filesystem::remove(path);
    std::filesystem::create_symlink(root / "d/f000", path);
  };
  using Fault = std::function<void(const std::filesystem::path&, int)>;
  // In each pair first_at is the smaller index. The pairs mix hash faults with type faults, and 99
  // with 100 puts the two right next to each other.
  const struct {
    Fault first;
    int first_at;
    Fault second;
    int second_at;
  } cases[] = {{changed, 10, changed, 170}, {changed, 3, linked, 150}, {linked, 5, changed, 120}, {changed, 99, changed, 100}};
  for (const auto& c : cases) {
    TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    std::vector<FileEntry> inventory;
    for (int i = 0; i < 200; ++i) {
      const std::string name = fmt::format("d/f{:03}", i);
      write_file(root / name, name);
      inventory.push_back(entry_for(name, name));
    }
    // The later fault is planted first, so reporting faults in the order they were made would give
    // the wrong answer.
    c.second(root, c.second_at);
    c.first(root, c.first_at);
    const auto result = store_check_object_inventory(root, inventory, {});
    ASSERT_FALSE(result);
    // Looks only for the file name, because changed and linked files give different messages; the
    // pair 99 and 100 must name d/f099.
    EXPECT_NE(result.error().display().find(fmt::format("d/f{:03}", c.first_at)), std::string::npos)
        << result.error().display();
  }
}

// The paths are checked and the files hashed many at once: an entry that
// overlaps the metadata still ranks by its place, behind an earlier fault and
// ahead of a later one, and its own path is checked before the overlap counts.
TEST(ObjectInventoryCheck, AnOverlapWithTheMetadataRanksByItsPlaceInTheInventory) {
  const std::string invalid = "invalid distribution metadata: ";
  // The overlap sits at index 100. Faults at 40 and 60 come before it and win, those at 150 and
  // 170 lose to it, and a link at 100 itself is reported ahead of the overlap.
  const struct {
    const char* what;
    int changed_at;  // -1: none
    int linked_at;
    std::string expected;
  } cases[] = {
      {"a changed file before it", 40, -1, "target integrity check failed: d/f040"},
      {"a linked file before it", -1, 60, invalid + "unexpected local plugin path type: "},
      {"faults after it", 150, 170, invalid + "package inventory overlaps its metadata"},
      {"its own path linked", -1, 100, invalid + "unexpected local plugin path type: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    const auto root = std::filesystem::canonical(dir.path());
    std::vector<FileEntry> inventory;
    for (int i = 0; i < 200; ++i) {
      const std::string name = fmt::format("d/f{:03}", i);
      write_file(root / name, name);
      inventory.push_back(entry_for(name, name));
    }
    // The same path is also entry 100 of the inventory, which creates the overlap.
    const std::vector<std::string> metadata{"d/f100"};
    if (c.changed_at >= 0) write_file(root / fmt::format("d/f{:03}", c.changed_at), "x");
    if (c.linked_at >= 0) {
      const auto path = root / fmt::format("d/f{:03}", c.linked_at);
      std::filesystem::remove(path);
      std::filesystem::create_symlink(root / "d/f000", path);
    }
    const auto result = store_check_object_inventory(root, inventory, metadata);
    ASSERT_FALSE(result);
    // A link error ends with the full path, so it is appended when the link is the fault reported:
    // at 60 and 100, but not at 170, where the overlap comes first.
    const std::string expected =
        c.linked_at >= 0 && c.linked_at <= 100 ? c.expected + (root / fmt::format("d/f{:03}", c.linked_at)).string()
                                               : c.expected;
    EXPECT_EQ(result.error().display(), expected);
  }
}

TEST(ObjectInventoryCheck, AnEmptyInventoryPassesOnlyForAnEmptyDirectory) {
  TempDir dir;
  const auto root = std::filesystem::canonical(dir.path());
  EXPECT_TRUE(store_check_object_inventory(root, {}, {}));
  // An empty directory holds no file to hash, yet it counts as an unlisted path.
  std::filesystem::create_directory(root / "left");
  EXPECT_EQ(store_check_object_inventory(root, {}, {}).error().display(),
            "invalid distribution metadata: unlisted path in installed package: left");
}

}  // namespace
}  // namespace zoq::distribution
