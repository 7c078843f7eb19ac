/*
 * Exercises the package store on real directories: creating its layout, judging paths before they
 * are used, reading and writing small files, and checking digests and size totals. Failures are
 * mostly compared as complete display texts, so rewording an error in the library breaks these
 * tests. Path judging carries the most weight: one table of cases is run by whole path, again with
 * a shared cache of checked directories, and again relative to an open directory, and the routes
 * have to agree. Expected texts are built from a canonical base, because a temporary directory
 * reached through a link would itself be refused.
 */
#include "zoq/distribution/store/package_store.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/distribution/store/local_path_check.hpp"
#include "zoq/distribution/store/package_digest.hpp"
#include "zoq/distribution/store/store_files.hpp"
#include "zoq/testing/mount_namespace.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

using zoq::testing::TempDir;
using zoq::testing::write_file;

// Turns success into "ok" and failure into its text, so a table can hold both outcomes in one
// string column.
std::string display_of(const std::expected<void, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}
// The value itself is dropped here: two results that both read "ok" may still hold different
// contents, so callers that care compare the values as well.
template <class T>
std::string display_of(const std::expected<T, DistributionError>& result) {
  return result ? "ok" : result.error().display();
}

// Needs only the right shape, 64 lower-case hex digits; no content is hashed to get it. A letter
// is used so that an upper-case variant can be made from it.
const std::string kDigest(64, 'a');
const std::string kUuid = "0f8fad5b-d9cb-469f-a165-70867728950e";

TEST(PackageStoreLayout, CreatesItsDirectoriesBelowTheCanonicalRoot) {
  TempDir dir;
  std::filesystem::create_directory(dir / "real");
  // Neither "data" nor "package-store" exists yet, and the path to them leads through a link. The
  // call must resolve the link and create the missing levels behind it.
  std::filesystem::create_directory_symlink(dir / "real", dir / "linked");
  const auto store = ensure_package_store(dir / "linked" / "data" / "package-store");
  ASSERT_TRUE(store) << store.error().display();
  // The stored root is the resolved path. Keeping the spelling with "linked" would make later
  // paths below it cross a link, which the path check refuses.
  EXPECT_EQ(store->root, std::filesystem::canonical(dir / "real" / "data" / "package-store"));
  for (const char* name : {"objects", "inventory", "leases", "trash", "pins"}) {
    EXPECT_TRUE(std::filesystem::is_directory(store->root / name)) << name;
  }
  // An object's directory name is the digest, a hyphen and the UUID: 64 + 1 + 36 = 101 characters.
  EXPECT_EQ(store_object_path(*store, kDigest, kUuid), store->root / "objects" / (kDigest + "-" + kUuid));
  EXPECT_TRUE(ensure_package_store(store->root)) << "opening twice is fine";
  // This entry point takes the parent data directory, not the store root, and must arrive at the
  // same canonical root.
  const auto opened = open_package_store_at_data_dir(dir / "real" / "data");
  ASSERT_TRUE(opened);
  EXPECT_EQ(opened->root, store->root);
}

TEST(PackageStoreLayout, RefusesALinkOrFileInPlaceOfAStoreDirectory) {
  for (const bool as_link : {true, false}) {
    TempDir dir;
    const auto root = dir / "package-store";
    std::filesystem::create_directories(root);
    std::filesystem::create_directory(dir / "elsewhere");
    if (as_link) {
      // The link leads to a real directory, so a check that followed it would be satisfied. The
      // refusal shows that the entry itself is judged.
      std::filesystem::create_directory_symlink(dir / "elsewhere", root / "leases");
    } else {
      write_file(root / "leases", "");
    }
    const auto store = ensure_package_store(root);
    ASSERT_FALSE(store);
    // Canonicalise the root first and append "leases" afterwards: canonicalising the whole path
    // would resolve the link and name "elsewhere" instead.
    EXPECT_EQ(store.error().display(), "invalid distribution metadata: unexpected local plugin path type: " +
                                           (std::filesystem::canonical(root) / "leases").string());
  }
}

TEST(PackageStoreLayout, ObjectDirectoryNamesHaveExactlyOneSpelling) {
  // Several wrong names keep the correct total of 101 characters, so length alone cannot refuse
  // them. For example 63 + "-a" + 36 is 101, and 65 + "-" + 35 is 101 too, each with the hyphen
  // one place off. The others vary letter case, braces, missing hyphens, a non-hex letter and a
  // trailing character.
  const struct {
    std::string name;
    bool accepted;
  } cases[] = {
      {kDigest + "-" + kUuid, true},
      {std::string(63, 'a') + "A-" + kUuid, false},          // upper-case digest
      {std::string(63, 'a') + "-a" + kUuid, false},          // hyphen at 63
      {std::string(65, 'a') + "-" + kUuid.substr(1), false},  // hyphen at 65
      {kDigest + "-0F8FAD5B-D9CB-469F-A165-70867728950E", false},
      {kDigest + "-{" + kUuid + "}", false},
      {kDigest + "-0f8fad5bd9cb469fa16570867728950e", false},
      {std::string(64, 'g') + "-" + kUuid, false},
      {kDigest + "-" + kUuid + "x", false},
      {"", false},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_object_directory_name(c.name);
    EXPECT_EQ(parsed.has_value(), c.accepted) << c.name;
    if (parsed) {
      EXPECT_EQ(parsed->digest, kDigest);
      EXPECT_EQ(parsed->uuid, kUuid);
    }
  }
}

TEST(LocalPathCheck, NamesTheFirstUnsafeStep) {
  TempDir dir;
  // Links in the ancestors are refused, so the base has to be free of them or the "ok" cases would
  // fail on the temporary directory itself.
  const auto base = std::filesystem::canonical(dir.path());
  write_file(base / "tree" / "file", "x");
  std::filesystem::create_directory(base / "tree" / "sub");
  std::filesystem::create_directory_symlink(base / "tree", base / "link");
  std::filesystem::create_symlink(base / "tree" / "file", base / "tree" / "file-link");
  // Opening a FIFO for reading normally waits for a writer. Code that opened first and looked at
  // the type afterwards could hang here.
  ASSERT_EQ(::mkfifo((base / "tree" / "fifo").c_str(), 0600), 0);
  const std::string invalid = "invalid distribution metadata: ";
  // The message tells which step failed. A bad ancestor is reported by its own path, so
  // "link/file" names "link"; a bad last component is reported by the full path as given. Relative
  // paths and ".." are refused on their spelling, even where "tree/../tree/file" would lead to an
  // existing file. A missing component gives an I/O error instead of a metadata error.
  const struct {
    std::filesystem::path path;
    bool directory;
    std::string expected;
  } cases[] = {
      {base / "tree" / "file", false, "ok"},
      {base / "tree" / "sub", true, "ok"},
      {"relative/path", false, invalid + "invalid local plugin path: relative/path"},
      {base / "tree" / ".." / "tree" / "file", false,
       invalid + "invalid local plugin path: " + (base / "tree" / ".." / "tree" / "file").string()},
      {base / "link" / "file", false,
       invalid + "plugin path crosses a link or non-directory: " + (base / "link").string()},
      {base / "tree" / "file" / "below", false,
       invalid + "plugin path crosses a link or non-directory: " + (base / "tree" / "file").string()},
      {base / "tree" / "file", true, invalid + "unexpected local plugin path type: " + (base / "tree" / "file").string()},
      {base / "tree" / "sub", false, invalid + "unexpected local plugin path type: " + (base / "tree" / "sub").string()},
      {base / "tree" / "file-link", false,
       invalid + "unexpected local plugin path type: " + (base / "tree" / "file-link").string()},
      {base / "tree" / "fifo", false, invalid + "unexpected local plugin path type: " + (base / "tree" / "fifo").string()},
      // A trailing "/" or "/." does not make the last component's link followed.
      {base.string() + "/link/", true, invalid + "unexpected local plugin path type: " + base.string() + "/link/"},
      {base.string() + "/link/.", true, invalid + "unexpected local plugin path type: " + base.string() + "/link/."},
      {base.string() + "/tree/file-link//", false,
       invalid + "unexpected local plugin path type: " + base.string() + "/tree/file-link//"},
      {base.string() + "/tree/sub/./", true, "ok"},
      {base / "tree" / "missing", false, "distribution I/O: No such file or directory (os error 2)"},
      {base / "missing" / "file", false, "distribution I/O: No such file or directory (os error 2)"},
  };
  for (const auto& c : cases) EXPECT_EQ(display_of(check_local_path(c.path, c.directory)), c.expected) << c.path;
  // Directories remembered from earlier checks never hide a later fault.
  CheckedDirectories checked;
  // The second round starts with whatever the first one remembered. "tree" is passed by good and
  // bad cases alike, so remembering it must not carry over to "tree/file/below" or
  // "tree/file-link".
  for (int round = 0; round < 2; ++round) {
    for (const auto& c : cases) {
      EXPECT_EQ(display_of(check_local_path(c.path, c.directory, checked)), c.expected) << c.path << " " << round;
    }
  }
  // Relative to the open base directory: the same answers and texts.
  const auto opened = CheckedDirectory::open(base, checked);
  ASSERT_TRUE(opened);
  // The prefix is cut from the raw text, so endings such as "link/" and "tree/sub/./" reach the
  // relative calls unchanged. The case "relative/path" lacks the prefix and is skipped.
  const std::string prefix = base.string() + "/";
  for (const auto& c : cases) {
    const std::string& text = c.path.native();
    if (!text.starts_with(prefix)) continue;
    const std::string relative = text.substr(prefix.size());
    // The input is relative but the expected text holds the whole path, so the open directory has
    // to put its own path in front when it reports.
    EXPECT_EQ(display_of(opened->check(relative, c.directory)), c.expected) << c.path;
    // Judged only when something is there: one status call for a name.
    const auto there = opened->contains(relative);
    // There are two layers here: the call must succeed even for names that the check refuses, such
    // as "tree/../tree/file", and the bool inside then says whether something is there.
    ASSERT_TRUE(there) << c.path;
    const auto present = opened->check_if_present(relative, c.directory);
    // Three outcomes become one string: an error text, "ok" for something present and acceptable,
    // and "absent". A missing name is an ordinary answer here, whereas check reports it as an I/O
    // error.
    const std::string judged = !present ? present.error().display() : *present ? "ok" : "absent";
    EXPECT_EQ(judged, *there ? c.expected : "absent") << c.path;
    // Opened and read relative to it: as by the whole path.
    if (c.directory) {
      // An empty cache makes the whole-path answer stand on its own, not on directories remembered
      // earlier in this test.
      CheckedDirectories fresh;
      const auto below = opened->open_below(relative);
      EXPECT_EQ(display_of(below), display_of(CheckedDirectory::open(c.path, fresh))) << c.path;
      if (below) {
        // Paths compare element by element without being normalised. For "tree/sub/./" the opened
        // directory must therefore report the trailing "." and the empty last element as well.
        EXPECT_EQ(below->path(), c.path);
      }
    } else {
      // Both routes must agree on failures as well as on contents, so the comparison covers links,
      // the FIFO, directories and missing files too.
      const auto read = read_metadata_file(*opened, relative, kInstalledObjectLimit);
      const auto by_path = read_metadata_file(c.path, kInstalledObjectLimit);
      EXPECT_EQ(display_of(read), display_of(by_path)) << c.path;
      if (read && by_path) {
        EXPECT_EQ(*read, *by_path);
      }
      const auto if_present = read_metadata_file_if_present(*opened, relative, kInstalledObjectLimit);
      // A missing file turns from an error into success with an empty optional. Something present
      // but unacceptable still fails with the same text as the plain read.
      EXPECT_EQ(display_of(if_present), *there ? display_of(by_path) : "ok") << c.path;
      if (if_present) {
        // The left side asks the optional inside, the right side the expected: contents are
        // present exactly when the plain read succeeded.
        EXPECT_EQ(if_present->has_value(), read.has_value()) << c.path;
      }
    }
  }
  // Two names that open and two that are refused, a file and a link. The comparison is between the
  // two routes, whatever the text.
  for (const std::string relative : {"tree/sub", "tree", "tree/file", "link"}) {
    CheckedDirectories fresh;
    EXPECT_EQ(display_of(opened->open_below(relative)), display_of(CheckedDirectory::open(base / relative, fresh)))
        << relative;
  }
  // A directory opened below another can serve as a base in turn, and its errors still spell out
  // the whole path from the root.
  const auto sub = opened->open_below("tree");
  ASSERT_TRUE(sub);
  EXPECT_EQ(read_metadata_file(*sub, "file", kInstalledObjectLimit).value(), "x");
  EXPECT_EQ(display_of(sub->open_below("file")),
            invalid + "unexpected local plugin path type: " + (base / "tree" / "file").string());
  // As the last component a link gets the "unexpected type" text; the "crosses a link" text
  // belongs to links further up the path.
  const auto link = CheckedDirectory::open(base / "link", checked);
  ASSERT_FALSE(link);
  EXPECT_EQ(link.error().display(), invalid + "unexpected local plugin path type: " + (base / "link").string());
  // Presence is asked of the name itself, without judging its type: the link and the FIFO count as
  // there although the check refuses both.
  EXPECT_EQ(opened->contains("link").value(), true);
  EXPECT_EQ(opened->contains("tree/fifo").value(), true);
  EXPECT_EQ(opened->contains("missing").value(), false);
  // The literal is split because "b", "a" and "d" are hex digits and would be read as part of the
  // \xff escape. The byte is not valid UTF-8, so the message shows it as \xFF. The ".." alone gets
  // the path refused, so nothing needs to exist there.
  EXPECT_EQ(display_of(check_local_path(std::filesystem::path("/tmp/\xff" "bad/../x"), false)),
            invalid + "invalid local plugin path: /tmp/\\xFFbad/../x");
}

// A mounted ancestor is passed, a mounted entry refused (another file system
// or a bind mount of the same one): the same below an open directory as from
// the root.
TEST(LocalPathCheck, MountsBelowAnOpenDirectoryAreJudgedAsFromTheRoot) {
  if (!zoq::testing::in_mount_namespace()) {
    // The string has to match this test's suite and name exactly; rename them together.
    zoq::testing::expect_passes_in_mount_namespace("LocalPathCheck.MountsBelowAnOpenDirectoryAreJudgedAsFromTheRoot");
    return;
  }
  TempDir dir;
  const auto base = std::filesystem::canonical(dir.path());
  std::filesystem::create_directories(base / "tree" / "mnt");
  std::filesystem::create_directories(base / "tree" / "bound");
  std::filesystem::create_directories(base / "elsewhere" / "sub");
  zoq::testing::mount_tmpfs(base / "tree" / "mnt");
  zoq::testing::bind_mount(base / "elsewhere", base / "tree" / "bound");
  // Written after the mount on purpose: a file created earlier would be hidden beneath the tmpfs.
  write_file(base / "tree" / "mnt" / "file", "x");
  const std::string refused = "invalid distribution metadata: unexpected local plugin path type: ";
  // "bound" shows a directory of the same file system, so comparing device numbers would catch
  // "mnt" but miss it. Both are refused as the last component, yet paths that continue below them
  // are accepted.
  const struct {
    std::string relative;
    bool directory;
    std::string expected;
  } cases[] = {
      {"tree/mnt", true, refused + (base / "tree" / "mnt").string()},
      {"tree/bound", true, refused + (base / "tree" / "bound").string()},
      {"tree/mnt/file", false, "ok"},
      {"tree/bound/sub", true, "ok"},
  };
  CheckedDirectories checked;
  const auto opened = CheckedDirectory::open(base, checked);
  ASSERT_TRUE(opened);
  for (const auto& c : cases) {
    EXPECT_EQ(display_of(check_local_path(base / c.relative, c.directory)), c.expected) << c.relative;
    EXPECT_EQ(display_of(opened->check(c.relative, c.directory)), c.expected) << c.relative;
    if (c.directory) {
      EXPECT_EQ(display_of(opened->open_below(c.relative)), c.expected) << c.relative;
    }
  }
  const auto mounted = CheckedDirectory::open(base / "tree" / "mnt", checked);
  ASSERT_FALSE(mounted);
  EXPECT_EQ(mounted.error().display(), refused + (base / "tree" / "mnt").string());
  // Unmount before dir is destroyed, since a directory cannot be removed while something is
  // mounted on it.
  zoq::testing::unmount(base / "tree" / "bound");
  zoq::testing::unmount(base / "tree" / "mnt");
}

TEST(StoreFiles, MetadataReadsStopAtTheirLimitAndNeverOpenSpecialFiles) {
  TempDir dir;
  const auto base = std::filesystem::canonical(dir.path());
  // The limit is inclusive: 65,536 bytes are read in full, and one byte more is an error instead
  // of a shortened result.
  write_file(base / "exact", std::string(65'536, 'x'));
  write_file(base / "over", std::string(65'537, 'x'));
  ASSERT_EQ(::mkfifo((base / "fifo").c_str(), 0600), 0);
  const auto exact = read_metadata_file(base / "exact", kInstalledObjectLimit);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->size(), 65'536u);
  const auto over = read_metadata_file(base / "over", kInstalledObjectLimit);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(),
            "invalid distribution metadata: metadata file exceeds limit: " + (base / "over").string());
  CheckedDirectories checked;
  const auto opened = CheckedDirectory::open(base, checked);
  ASSERT_TRUE(opened);
  EXPECT_EQ(read_metadata_file(*opened, "exact", kInstalledObjectLimit).value(), *exact);
  EXPECT_EQ(display_of(read_metadata_file(*opened, "over", kInstalledObjectLimit)), over.error().display());
  EXPECT_EQ(display_of(read_metadata_file(*opened, "fifo", kInstalledObjectLimit)),
            "invalid distribution metadata: unexpected local plugin path type: " + (base / "fifo").string());
  // The reader with the other limit judges the file type before reading as well.
  const auto fifo = read_metadata_file_1mib(base / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().display(),
            "invalid distribution metadata: unexpected local plugin path type: " + (base / "fifo").string());
}

TEST(StoreFiles, NewFilesAreNeverWrittenOverAndMarkersAreEmpty) {
  TempDir dir;
  ASSERT_TRUE(write_new_file(dir / "pin", ""));
  EXPECT_EQ(std::filesystem::file_size(dir / "pin"), 0u);
  // The second write must fail and leave the marker alone. Size 0 afterwards shows that "x" was
  // neither written nor appended.
  const auto again = write_new_file(dir / "pin", "x");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), DistributionError::Kind::Io);
  EXPECT_EQ(std::filesystem::file_size(dir / "pin"), 0u);
}

TEST(PackageDigest, ComparesLengthThenDigest) {
  const std::string bytes = "{}";
  const std::string digest = sha256_hex(bytes);
  // A fixed known answer for the two bytes "{}". Without it, the checks below would only compare
  // the hash function with itself.
  EXPECT_EQ(digest, "44136fa355b3678a1146ad16f7e8649e94fb4fc21fe77e8310c060f61caaff8a");
  EXPECT_TRUE(is_package_digest(digest));
  EXPECT_FALSE(is_package_digest(std::string(63, 'a') + "A"));
  EXPECT_FALSE(is_package_digest(std::string(65, 'a')));
  EXPECT_TRUE(verify_metadata_digest(Target{"a/b.json", 2, digest}, bytes));
  // One target has the right digest with a wrong length, the other the right length with a wrong
  // digest. Either one is enough to refuse, with the same text naming the target's path.
  for (const Target& wrong : {Target{"a/b.json", 3, digest}, Target{"a/b.json", 2, std::string(64, '0')}}) {
    const auto refused = verify_metadata_digest(wrong, bytes);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().display(), "target integrity check failed: a/b.json");
  }
  EXPECT_TRUE(verify_artifact_digest(bytes, digest));
  // No target path is passed here, so the message names the expected digest instead.
  EXPECT_EQ(verify_artifact_digest("{ }", digest).error().display(), "target integrity check failed: " + digest);
}

TEST(PackageDigest, SizeTotalsStopAtTheLargestExactJsonNumber) {
  const auto entry = [](std::uint64_t size) { return FileEntry{"f", size, std::string(64, '0'), 420}; };
  // The maximum itself is allowed: kMaxPackageBytes - 1 plus 1 passes, and one more byte is
  // refused. In the last case plain 64-bit addition would wrap around to UINT64_MAX - 1, so the
  // sum has to be guarded while it is built.
  const struct {
    std::vector<FileEntry> entries;
    std::optional<std::uint64_t> total;
  } cases[] = {
      {{}, 0},
      {{entry(1), entry(2)}, 3},
      {{entry(kMaxPackageBytes - 1), entry(1)}, kMaxPackageBytes},
      {{entry(kMaxPackageBytes), entry(1)}, std::nullopt},
      {{entry(UINT64_MAX), entry(UINT64_MAX)}, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto total = sum_package_sizes(c.entries);
    // This asks whether a total is expected, not whether it is non-zero: the empty list expects 0
    // and takes this branch.
    if (c.total) {
      ASSERT_TRUE(total);
      EXPECT_EQ(*total, *c.total);
    } else {
      ASSERT_FALSE(total);
      EXPECT_EQ(total.error().display(), "invalid distribution metadata: aggregate package size overflow");
    }
  }
}

}  // namespace
}  // namespace zoq::distribution
