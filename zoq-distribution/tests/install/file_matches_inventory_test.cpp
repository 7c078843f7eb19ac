/*
 * Checks single files on disk against an inventory entry and compares the exact outcome text for a
 * match, a wrong length, a wrong digest, a wrong kind of file, a link and a missing path.
 */
#include "zoq/distribution/install/file_matches_inventory.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "zoq/testing/outcome.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/zip_builder.hpp"

namespace zoq::distribution {
namespace {

namespace fs = std::filesystem;

TEST(FileMatchesInventory, ComparesLengthDigestAndKind) {
  testing::TempDir dir;
  const std::string big(200'000, 'b');
  testing::write_file(dir / "big", big);
  testing::write_file(dir / "short", big.substr(1));
  // Same length as big with only the first byte changed, so the digest alone can tell the two
  // apart.
  testing::write_file(dir / "flipped", "a" + big.substr(1));
  fs::create_symlink(dir / "big", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0600), 0);
  const FileEntry entry{"data/big.bin", big.size(), testing::sha256_hex(big), 420};
  // A fifo holds no bytes, so pairing it with an entry of length 0 leaves its kind as the ground
  // for refusing it.
  const FileEntry empty{"data/empty.bin", 0, testing::sha256_hex(""), 420};
  const std::string wrong = "target integrity check failed: data/big.bin";
  struct Case {
    const char* file;
    const FileEntry& entry;
    std::string expected;
  };
  for (const Case& c : {Case{"big", entry, "ok"}, Case{"short", entry, wrong}, Case{"flipped", entry, wrong},
                        Case{"fifo", empty, "target integrity check failed: data/empty.bin"},
                        Case{"link", entry, "distribution I/O: Too many levels of symbolic links (os error 40)"},
                        Case{"missing", entry, "distribution I/O: No such file or directory (os error 2)"}}) {
    SCOPED_TRACE(c.file);
    EXPECT_EQ(testing::outcome(file_matches_inventory(dir / c.file, c.entry)), c.expected);
  }
}

}  // namespace
}  // namespace zoq::distribution
