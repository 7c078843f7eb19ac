/*
 * Builds ZIP archives in memory, extracts them into a stage directory and compares the outcome
 * text and the resulting files with what a signed inventory promises. The extract helper signs the
 * archive it is given, so a test can break one property at a time; tests that need a wrong digest,
 * another path or a flush mode call the extraction directly. Tables of cases recreate the stage
 * before each run, because files already present are never replaced.
 */
#include "zoq/distribution/archive/archive_extraction.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "zoq/testing/outcome.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/zip_builder.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;
using testing::ZipBuilder;

// The size and digest are derived from the data, so a mismatch has to be made by giving the ZIP
// other bytes. The default mode 420 is octal 0644.
FileEntry entry(std::string path, std::string_view data, std::uint32_t mode = 420) {
  return {std::move(path), data.size(), testing::sha256_hex(data), mode};
}

// Everything below `root`, as relative paths.
std::set<std::string> tree(const fs::path& root) {
  // A set makes the comparison independent of the order in which the file system lists entries.
  // Directories are included, so an unexpected empty directory shows up too.
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) out.insert(fs::relative(e.path(), root).string());
  return out;
}

// Keeps the archive and the stage side by side in one temporary directory, which lets extract()
// notice anything written next to them.
class Extraction : public ::testing::Test {
 protected:
  // The umask belongs to the whole process and is inherited from whoever runs the tests, so it is
  // fixed here to keep the permission checks repeatable.
  void SetUp() override {
    ::umask(022);
    fs::create_directory(stage_);
  }

  // Signs the archive with its true digest and, unless a size is given, its true length. Passing
  // another size makes the length the one thing that does not match.
  std::string extract(const std::string& zip, const std::vector<FileEntry>& inventory,
                      std::optional<std::uint64_t> size = std::nullopt) {
    testing::write_file(archive_, zip);
    const Target target{"archives/a.zip", size.value_or(zip.size()), testing::sha256_hex(zip)};
    auto result = testing::outcome(extract_archive_into_stage(target, inventory, archive_, stage_));
    // The directory must hold exactly these two names, so a test that adds other files beside the
    // stage cannot go through this helper.
    const std::set<std::string> outside{"a.zip", "stage"};
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(dir_.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, outside) << "written outside the stage";
    return result;
  }

  // Declared before the two paths, whose initialisers use it.
  testing::TempDir dir_;
  fs::path archive_ = dir_ / "a.zip";
  fs::path stage_ = dir_ / "stage";
};

TEST_F(Extraction, WritesExactlyTheInventoryWithItsModes) {
  ZipBuilder zip;
  zip.directory("a/");
  zip.directory("a/b/");
  zip.file("a/b/c.bin", "ccc");
  zip.file("bin/tool", "#!/bin/sh\n", 0755).deflate = true;
  auto& dos = zip.file("readme.txt", std::string(200'000, 'r'));
  // Host 0 marks the entry as made on DOS, so its external attributes carry no Unix file type; the
  // extraction must still accept it as a regular file.
  dos.host = 0;
  dos.external = 0x20;  // DOS archive bit, no Unix mode
  dos.deflate = true;
  // The inventory holds modes as plain numbers: 493 is octal 0755, and the default 420 is 0644.
  const std::vector inventory{entry("a/b/c.bin", "ccc"), entry("bin/tool", "#!/bin/sh\n", 493),
                              entry("readme.txt", std::string(200'000, 'r'))};
  ASSERT_EQ(extract(zip.bytes(), inventory), "ok");
  EXPECT_EQ(tree(stage_), (std::set<std::string>{"a", "a/b", "a/b/c.bin", "bin", "bin/tool", "readme.txt"}));
  EXPECT_EQ(testing::read_file(stage_ / "a/b/c.bin"), "ccc");
  EXPECT_EQ(testing::read_file(stage_ / "readme.txt"), std::string(200'000, 'r'));
  const auto mode = [&](const char* path) { return fs::status(stage_ / path).permissions(); };
  EXPECT_EQ(mode("bin/tool"), fs::perms(0755));
  EXPECT_EQ(mode("a/b/c.bin"), fs::perms(0644));
  // Directories have no inventory entry to take a mode from and are expected to be open to the
  // owner alone.
  EXPECT_EQ(mode("a/b"), fs::perms(0700));
}

TEST_F(Extraction, EmptyArchiveSatisfiesEmptyInventory) {
  EXPECT_EQ(extract(ZipBuilder().bytes(), {}), "ok");
  EXPECT_TRUE(tree(stage_).empty());
}

// One broken archive: build fills an empty builder, and expected is the complete outcome text, not
// a part of it.
struct HostileCase {
  const char* what;
  std::function<void(ZipBuilder&)> build;
  std::vector<FileEntry> inventory;
  const char* expected;
};

TEST_F(Extraction, RefusesEachHostileArchiveWithItsMessage) {
  // Declared before the table and alive as long as it, because several cases keep a pointer from
  // excess.c_str().
  const std::string excess = "invalid distribution metadata: duplicate, overlapping or excess ZIP entries";
  const auto x = entry("x", "xx");
  const auto y = entry("y", "yy");
  // A spare inventory file that the archives do not contain. As the first case shows, two entries
  // against one listed file are refused for their number; listing a spare file raises that
  // allowance, so a case such as "x" beside "x/" gets as far as the check it is meant for.
  const auto q = entry("q", "qq");
  const std::vector<HostileCase> cases{
      {"more entries than files and directories", [](ZipBuilder& z) { z.file("x", "xx"); z.file("y", "yy"); }, {x},
       excess.c_str()},
      {"duplicate central records", [](ZipBuilder& z) { z.file("x", "xx").central_copies = 2; }, {x, y, q},
       excess.c_str()},
      {"overlapping ranges", [](ZipBuilder& z) { z.file("x", "xx"); z.file("y", "yy").shares_local_of = 0; }, {x, y},
       excess.c_str()},
      {"range past the central directory", [](ZipBuilder& z) { z.file("x", "xx").central_compressed_size = 4000; },
       {x}, excess.c_str()},
      {"local header unlike its central record", [](ZipBuilder& z) { z.file("x", "xx").local_name = "q"; }, {x},
       "ZIP archive: Zip archive inconsistent"},
      {"orphan local header", [](ZipBuilder& z) {
         z.file("x", "xx");
         // The entry has a local header and data but no central record, and it lies between two
         // listed files, so its bytes are a stretch that the central directory does not account
         // for.
         z.file("hidden", "payload").in_central = false;
         z.file("y", "yy");
       }, {x, y}, "ZIP archive: Zip archive inconsistent"},
      {"encrypted entry", [](ZipBuilder& z) { z.file("x", "xx").flags = 1; }, {x},
       "ZIP archive: No password provided"},
      {"symbolic link", [](ZipBuilder& z) { z.symlink("x", "/etc/passwd"); }, {x},
       "invalid distribution metadata: unsupported or duplicate ZIP entry: x"},
      {"unsupported method", [](ZipBuilder& z) { z.file("x", "xx").method = 77; }, {x},
       "invalid distribution metadata: unsupported or duplicate ZIP entry: x"},
      {"file and directory of one name", [](ZipBuilder& z) { z.file("x", "xx"); z.directory("x/"); }, {x, q},
       "invalid distribution metadata: unsupported or duplicate ZIP entry: x"},
      {"FIFO mode", [](ZipBuilder& z) { z.file("x", "xx").external = 010644u << 16; }, {x},
       "invalid distribution metadata: unsupported ZIP file type: x"},
      {"device mode on a directory", [](ZipBuilder& z) {
         // The high 16 bits of the external attributes hold the Unix mode, and 020000 is the type
         // of a character device. The name itself is fine, since d is implied by d/x, so the type
         // bits alone cause the refusal.
         z.directory("d/").external = 020644u << 16;
         z.file("d/x", "xx");
       }, {entry("d/x", "xx")}, "invalid distribution metadata: unexpected ZIP directory: d"},
      {"backslash directory", [](ZipBuilder& z) { z.directory("d\\"); }, {x},
       "invalid distribution metadata: directory name must end in slash"},
      {"backslash in a name", [](ZipBuilder& z) { z.file("d\\x", "xx"); }, {x},
       "invalid distribution metadata: unsafe relative path: d\\x"},
      {"name not UTF-8", [](ZipBuilder& z) { z.file("caf\x82.txt", "xx"); }, {x},
       "invalid distribution metadata: ZIP entry name is not UTF-8"},
      {"path traversal", [](ZipBuilder& z) { z.file("../x", "xx"); }, {x},
       "invalid distribution metadata: unsafe relative path: ../x"},
      {"absolute path", [](ZipBuilder& z) { z.file("/x", "xx"); }, {x},
       "invalid distribution metadata: unsafe relative path: /x"},
      {"directory not implied", [](ZipBuilder& z) { z.directory("a/x/"); z.file("a/b.bin", "bb"); },
       {entry("a/b.bin", "bb"), q}, "invalid distribution metadata: unexpected ZIP directory: a/x"},
      {"directory with data", [](ZipBuilder& z) {
         auto& d = z.directory("a/");
         d.data = "z";
         // The header claims no data although one byte is stored, so a check of the declared size
         // alone would let it pass.
         d.declared_size = 0;
       }, {entry("a/b.bin", "bb")}, "invalid distribution metadata: ZIP directory contains data"},
      {"unlisted file", [](ZipBuilder& z) { z.file("x", "xx"); z.file("extra.bin", "e"); }, {x, y},
       "invalid distribution metadata: unlisted ZIP file: extra.bin"},
      {"names compare by case", [](ZipBuilder& z) { z.file("A/B.bin", "bb"); }, {entry("a/b.bin", "bb")},
       "invalid distribution metadata: unlisted ZIP file: A/B.bin"},
      {"missing inventory file", [](ZipBuilder& z) { z.file("x", "xx"); }, {x, y},
       "invalid distribution metadata: ZIP archive is missing inventory files"},
      {"declared size unlike the inventory", [](ZipBuilder& z) { z.file("x", "xxx"); }, {x},
       "target integrity check failed: x"},
      {"content unlike the inventory", [](ZipBuilder& z) { z.file("x", "xy"); }, {x},
       "target integrity check failed: x"},
      {"stream longer than declared", [](ZipBuilder& z) {
         auto& e = z.file("x", std::string(300'000, 'x'));
         e.deflate = true;
         // The declared size equals the inventory's 2 bytes, so the header gives nothing away and
         // the surplus appears only while the data is being inflated.
         e.declared_size = 2;
       }, {x}, "target integrity check failed: x"},
      {"bad CRC", [](ZipBuilder& z) { z.file("x", "xx").crc = 1234; }, {x}, "distribution I/O: CRC error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A refused extraction may leave files behind, and these would make the next case fail because
    // the file exists.
    fs::remove_all(stage_);
    fs::create_directory(stage_);
    ZipBuilder zip;
    c.build(zip);
    // For the names that point elsewhere, extract() also checks that nothing appeared beside the
    // stage.
    EXPECT_EQ(extract(zip.bytes(), c.inventory), c.expected);
  }
}

// Varied bytes, so a chunk hashed twice, skipped or out of order changes the
// digest.
std::string varied(std::size_t size) {
  std::string bytes(size, '\0');
  // A fixed start value gives the same bytes on each run, so a failure can be repeated.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (char& c : bytes) {
    // A linear congruential step; the unsigned arithmetic wraps modulo 2^64 by definition. The top
    // byte is used because the low bits of such a generator repeat after short periods.
    state = state * 6364136223846793005ull + 1442695040888963407ull;
    c = static_cast<char>(state >> 56);
  }
  return bytes;
}

// A small archive or entry is hashed in line, a large one on a helper thread
// beside the reads and writes; both must accept and refuse alike.
TEST_F(Extraction, LargeFilesAndArchivesAreCheckedLikeSmallOnes) {
  // Here build returns the archive bytes itself, so that a case can change them after the builder
  // has finished, and it fills the inventory to match.
  struct Case {
    const char* what;
    std::function<std::string(std::vector<FileEntry>&, ZipBuilder&, const std::string&)> build;
    const char* expected;
  };
  const std::vector<Case> cases{
      {"exact content", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         z.file("x", data);
         inventory.push_back(entry("x", data));
         return z.bytes();
       }, "ok"},
      {"deflated exact content", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         z.file("d/x", data).deflate = true;
         inventory.push_back(entry("d/x", data));
         return z.bytes();
       }, "ok"},
      {"last byte unlike the inventory", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         std::string other = data;
         // Flips one bit of the last byte and keeps the length, so the difference is found only if
         // the final chunk reaches the digest.
         other.back() ^= 1;
         z.file("x", other);
         inventory.push_back(entry("x", data));
         return z.bytes();
       }, "target integrity check failed: x"},
      {"stream longer than declared", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         auto& e = z.file("x", data + std::string(300'000, 'x'));
         e.deflate = true;
         // Header and inventory agree on the length, so the 300,000 surplus bytes must be caught
         // in the stream.
         e.declared_size = data.size();
         inventory.push_back(entry("x", data));
         return z.bytes();
       }, "target integrity check failed: x"},
      {"bad CRC", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         // The content matches the inventory's digest, so the stored checksum is the sole reason
         // for refusal, and the error is the ZIP reader's own.
         z.file("x", data).crc = 1234;
         inventory.push_back(entry("x", data));
         return z.bytes();
       }, "distribution I/O: CRC error"},
      {"archive one byte longer than signed", [](auto& inventory, ZipBuilder& z, const std::string& data) {
         z.file("x", data);
         inventory.push_back(entry("x", data));
         return z.bytes() + "!";
       }, "target integrity check failed: archives/a.zip"},
  };
  // The larger size is 3,158,073 bytes, an odd number, so reading in chunks of an even size ends
  // with a partly filled one.
  for (const std::size_t size : {std::size_t{1000}, std::size_t{(3 << 20) + 12'345}}) {
    const std::string data = varied(size);
    for (const auto& c : cases) {
      SCOPED_TRACE(fmt::format("{} of {} bytes", c.what, size));
      fs::remove_all(stage_);
      fs::create_directory(stage_);
      std::vector<FileEntry> inventory;
      ZipBuilder zip;
      const std::string bytes = c.build(inventory, zip, data);
      // True for the case that appends a byte to the finished archive. The builder's shorter
      // length is then signed, while extract() still takes the digest over the longer bytes, so
      // the length is what fails.
      const bool longer = bytes.size() != zip.bytes().size();
      ASSERT_EQ(extract(bytes, inventory, longer ? std::optional(zip.bytes().size()) : std::nullopt), c.expected);
      // Wrapped in a string_view because comparing two char pointers would compare addresses.
      if (std::string_view(c.expected) == "ok") {
        EXPECT_EQ(testing::read_file(stage_ / inventory[0].path), data);
      }
    }
    // The archive's own digest, over bytes of the signed length.
    ZipBuilder zip;
    zip.file("x", data);
    testing::write_file(archive_, zip.bytes());
    // The length is right and the digest belongs to other bytes, the opposite of the appended byte
    // above. It is set up by hand because extract() always signs the true digest.
    const Target other{"archives/a.zip", zip.bytes().size(), testing::sha256_hex(zip.bytes() + "!")};
    EXPECT_EQ(testing::outcome(extract_archive_into_stage(other, std::vector{entry("x", data)}, archive_, stage_)),
              "target integrity check failed: archives/a.zip");
  }
}

// Files left to the caller's flush are written and checked as when the
// extraction flushes them, for a few files (flushed one by one) and for many
// (flushed at once).
TEST_F(Extraction, FilesLeftToTheCallersFlushAreWrittenAndRefusedAlike) {
  // The counts fall on either side of the switch from flushing one by one to flushing at once.
  for (const std::size_t count : {std::size_t{3}, std::size_t{40}}) {
    ZipBuilder zip;
    std::vector<FileEntry> inventory;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string path = fmt::format("d{}/f{}.txt", i % 4, i);
      const std::string data = fmt::format("file {}\n", i);
      zip.file(path, data).deflate = i % 2 == 0;
      inventory.push_back(entry(path, data));
    }
    testing::write_file(archive_, zip.bytes());
    const Target target{"archives/a.zip", zip.bytes().size(), testing::sha256_hex(zip.bytes())};
    // Lists one file that the archive lacks, to compare a refused extraction as well as a
    // successful one.
    std::vector<FileEntry> missing = inventory;
    missing.push_back(entry("z/absent.txt", "absent"));
    std::vector<std::string> results;
    std::vector<std::set<std::string>> trees;
    // The results are stored in loop order: 0 and 1 are the full and the missing inventory with
    // the extraction flushing, 2 and 3 the same pair with the caller flushing. The comparisons
    // below depend on this order.
    for (const ExtractedFiles flush : {ExtractedFiles::Flushed, ExtractedFiles::FlushedByCaller}) {
      for (const auto* listed : {&inventory, &missing}) {
        SCOPED_TRACE(fmt::format("{} files, flushed by the {}, {} listed", count,
                                 flush == ExtractedFiles::Flushed ? "extraction" : "caller", listed->size()));
        fs::remove_all(stage_);
        fs::create_directory(stage_);
        results.push_back(testing::outcome(extract_archive_into_stage(target, *listed, archive_, stage_, flush)));
        trees.push_back(tree(stage_));
      }
    }
    EXPECT_EQ(results[0], "ok");
    EXPECT_EQ(results[1], "invalid distribution metadata: ZIP archive is missing inventory files");
    EXPECT_EQ(std::vector(results.begin() + 2, results.end()), std::vector(results.begin(), results.begin() + 2));
    EXPECT_EQ(trees[2], trees[0]);
    EXPECT_EQ(trees[3], trees[1]);
    // The stage still holds the last run, which was refused for its missing file; what was written
    // before the refusal stays there for the caller to clear.
    EXPECT_EQ(testing::read_file(stage_ / "d1/f1.txt"), "file 1\n");
    // A stage not made yet is made with the first file's directories.
    fs::remove_all(stage_);
    for (const ExtractedFiles flush : {ExtractedFiles::Flushed, ExtractedFiles::FlushedByCaller}) {
      // The stage directory was just removed, so for the first of these the parent has to be made
      // too.
      const fs::path fresh = stage_ / (flush == ExtractedFiles::Flushed ? "a" : "b");
      EXPECT_EQ(testing::outcome(extract_archive_into_stage(target, inventory, archive_, fresh, flush)), "ok");
      EXPECT_EQ(tree(fresh), trees[0]);
    }
  }
}

TEST_F(Extraction, ChecksTheWholeArchiveBeforeReadingIt) {
  ZipBuilder zip;
  zip.file("x", "xx");
  // One byte more than signed, and a digest of other bytes.
  EXPECT_EQ(extract(zip.bytes() + "!", {entry("x", "xx")}, zip.bytes().size()),
            "target integrity check failed: archives/a.zip");
  testing::write_file(archive_, zip.bytes());
  const Target other{"archives/a.zip", zip.bytes().size(), std::string(64, '0')};
  EXPECT_EQ(testing::outcome(extract_archive_into_stage(other, std::vector{entry("x", "xx")}, archive_, stage_)),
            "target integrity check failed: archives/a.zip");
  // Neither refusal above cleared the stage, so finding it empty shows that nothing was written
  // before the length and digest had been checked.
  EXPECT_TRUE(tree(stage_).empty());
}

TEST_F(Extraction, RefusesAnArchivePathThatIsNoRegularFile) {
  // This target does not describe the archive, but the file type is checked first, so the message
  // is about that and not about integrity.
  const Target target{"archives/a.zip", 0, std::string(64, '0')};
  const fs::path link = dir_ / "link.zip";
  // The link is made before the archive it points to. Once that is written the link leads to a
  // readable ZIP, so it is refused for being a link.
  fs::create_symlink(archive_, link);
  testing::write_file(archive_, ZipBuilder().bytes());
  const fs::path fifo = dir_ / "fifo.zip";
  // No process writes to this FIFO, so an ordinary blocking open for reading would hang the test.
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const fs::path& path : {dir_.path(), link, fifo}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(testing::outcome(extract_archive_into_stage(target, {}, path, stage_)),
              "invalid distribution metadata: archive is not a regular file");
  }
}

TEST_F(Extraction, NeverReplacesAFileAlreadyInTheStage) {
  ZipBuilder zip;
  zip.file("x", "xx");
  testing::write_file(stage_ / "x", "earlier");
  // The file has to be created exclusively: opening it with truncation would succeed and destroy
  // the earlier content.
  EXPECT_EQ(extract(zip.bytes(), {entry("x", "xx")}), "distribution I/O: File exists (os error 17)");
  EXPECT_EQ(testing::read_file(stage_ / "x"), "earlier");
}

}  // namespace
}  // namespace zoq::distribution
