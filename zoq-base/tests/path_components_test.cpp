/*
 * Pins down how paths are split into components, and how equality, containment and order follow
 * from those components rather than from the text. The work is purely lexical: the paths in the
 * tables need not exist, and ".." stays a component. Repeated slashes, "." and a trailing slash
 * make no difference in any of the comparisons.
 */
#include "zoq/base/path_components.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zoq {
namespace {

TEST(PathComponents, SplitsDropsDotsAndSlashesKeepsParentAndRoot) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(path_components("/a/b"), (V{"/", "a", "b"}));
  EXPECT_EQ(path_components("a//b/./c/"), (V{"a", "b", "c"}));
  EXPECT_EQ(path_components("a/b/."), (V{"a", "b"}));
  EXPECT_EQ(path_components("./a/../b"), (V{"a", "..", "b"}));
  EXPECT_EQ(path_components("/"), (V{"/"}));
  // However many slashes lead, the root is one component.
  EXPECT_EQ(path_components("//"), (V{"/"}));
  EXPECT_EQ(path_components(""), V{});
  EXPECT_EQ(path_components("a\\b"), (V{"a\\b"}));  // a backslash is an ordinary byte
}

TEST(PathComponents, EqualityAndContainment) {
  struct Case {
    const char* path;
    const char* root;
    bool equal;
    bool within;
  };
  // Equal paths also count as within each other. "/data/enginesx" fails because its second name
  // differs as a whole, although the text begins alike.
  const Case cases[] = {
      {"/data/engines", "/data/engines", true, true},
      {"/data/engines/", "/data/engines", true, true},
      {"/data/engines/.", "/data//engines", true, true},
      {"/data/engines/x/y", "/data/engines", false, true},
      {"/data/enginesx", "/data/engines", false, false},   // a sibling sharing the text prefix
      {"/data/ab", "/data/abc", false, false},
      {"/data/abc", "/data/ab", false, false},
      {"/data", "/data/engines", false, false},
      {"data/engines", "/data/engines", false, false},     // relative never equals absolute
      {"/data/engines/../x", "/data/engines", false, true}, // ".." is not resolved
      {"/", "/", true, true},
      {"/anything", "/", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " vs " + c.root);
    EXPECT_EQ(path_components_equal(std::string_view(c.path), std::string_view(c.root)), c.equal);
    EXPECT_EQ(path_starts_with_components(std::string_view(c.path), std::string_view(c.root)), c.within);
  }
}

TEST(PathComponents, OrderIsByComponentNotByText) {
  // Byte order puts "a-b" before "a/b" ('-' < '/'); by components "a" < "a-b".
  EXPECT_LT(compare_path_components("a/b", "a-b"), 0);
  EXPECT_GT(compare_path_components("a-b", "a/b"), 0);
  EXPECT_EQ(compare_path_components("a/b/", "a/./b"), 0);
  EXPECT_LT(compare_path_components("a", "a/b"), 0);
  // The first differing component decides, so "b" against "a" settles it and the longer path does
  // not matter.
  EXPECT_GT(compare_path_components("b", "a/z"), 0);
  EXPECT_EQ(compare_path_components("//a//b/.", "/a/b"), 0);
  // The root component "/" is byte 0x2F and "a" is 0x61, so absolute paths sort before this
  // relative one.
  EXPECT_LT(compare_path_components("/z", "a"), 0);
  // Both have no components at all, hence they are equal.
  EXPECT_EQ(compare_path_components("", "./"), 0);
  // The adjacent literals join to "./x", which has the single component "x", and an empty path
  // sorts before it.
  EXPECT_LT(compare_path_components("", "."  "/x"), 0);
  // Bytes compare unsigned: 0xFF sorts after ASCII.
  EXPECT_GT(compare_path_components("\xff", "z"), 0);
}

}  // namespace
}  // namespace zoq
