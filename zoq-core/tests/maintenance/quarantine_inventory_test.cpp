/*
 * Builds small real trees in a temporary directory and checks the inventory taken of them, the
 * JSON purge journal written from it and the parse back to an equal value. It also pins which
 * trees and which journal texts are refused.
 */
#include "zoq/core/maintenance/quarantine_inventory.hpp"

#include <gtest/gtest.h>

#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::maintenance {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

TEST(QuarantineInventory, EveryEntryInComponentOrderAndItsJournal) {
  TempDir tmp;
  const fs::path q = tmp / "q";
  write_file(q / "a" / "b.txt", "x");
  write_file(q / "a-b", "y");
  fs::create_directories(q / "a" / "empty");
  auto inventory = inventory_quarantine_tree(q);
  ASSERT_TRUE(inventory) << inventory.error().display();
  const std::string journal = write_purge_journal(*inventory);
  // By bytes '-' sorts before '/', so plain string order would put "a-b" ahead of "a/b.txt".
  // Comparing component by component keeps everything under "a" together.
  EXPECT_EQ(journal, R"({"a":true,"a/b.txt":false,"a/empty":true,"a-b":false})");
  EXPECT_EQ(read_purge_journal(journal).value(), *inventory);
  EXPECT_EQ(write_purge_journal({}), "{}");
  // In turn: not an object, a value that is no boolean, text after the object, and no text.
  for (const char* bad : {"[]", R"({"a":1})", R"({"a":true} x)", ""}) EXPECT_FALSE(read_purge_journal(bad)) << bad;
}

TEST(QuarantineInventory, RefusesLinksExcessAndNonUnicodeNames) {
  TempDir tmp;
  write_file(tmp / "full" / "d" / "f1", "1");
  write_file(tmp / "full" / "f2", "2");
  // Directories count too: d, d/f1 and f2 make three, and the limit itself is still allowed.
  EXPECT_TRUE(inventory_quarantine_tree(tmp / "full", 3));
  EXPECT_EQ(inventory_quarantine_tree(tmp / "full", 2).error().display(),
            "removal blocked: unsafe or excessive quarantine tree");

  write_file(tmp / "linked" / "d" / "f", "1");
  fs::create_symlink("/etc/passwd", tmp / "linked" / "d" / "link");
  EXPECT_EQ(inventory_quarantine_tree(tmp / "linked").error().display(),
            "removal blocked: unsafe or excessive quarantine tree");

  // The byte 0xff occurs in no UTF-8 text.
  write_file(tmp / "bytes" / "bad\xff", "1");
  EXPECT_EQ(inventory_quarantine_tree(tmp / "bytes").error().display(), "removal blocked: non-Unicode quarantine path");
  EXPECT_FALSE(inventory_quarantine_tree(tmp / "missing"));
}

}  // namespace
}  // namespace zoq::core::maintenance
