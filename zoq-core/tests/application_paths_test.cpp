/*
 * Checks how the launcher's directories are resolved from environment variables and how they are
 * then created on disk. Resolution is tested with in-memory environments, creation with temporary
 * directories.
 */
#include "zoq/core/application_paths.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "zoq/core/error_code.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

// The relative cache variable and the empty config variable both count as unset, so those two fall
// back to HOME while data keeps its own base. Logs and database follow the data directory.
TEST(ApplicationPaths, XdgVariablesWithHomeAsTheOnlyFallback) {
  MapEnvironment env({{"HOME", "/home/u"}, {"XDG_DATA_HOME", "/x/data"}, {"XDG_CACHE_HOME", "relative/ignored"},
                      {"XDG_CONFIG_HOME", ""}});
  auto paths = resolve_application_paths(env);
  ASSERT_TRUE(paths);
  EXPECT_EQ(paths->data, "/x/data/zoq-launcher");
  EXPECT_EQ(paths->config, "/home/u/.config/zoq-launcher");
  EXPECT_EQ(paths->cache, "/home/u/.cache/zoq-launcher");
  EXPECT_EQ(paths->logs, "/x/data/zoq-launcher/logs");
  EXPECT_EQ(paths->database, "/x/data/zoq-launcher/launcher.sqlite3");
}

// One unusable base fails the whole resolution: the last case has data and cache but nothing for
// config, and no partial result comes back.
TEST(ApplicationPaths, AnyMissingBaseIsNoDirectories) {
  const std::vector<MapEnvironment> cases = {
      MapEnvironment(),
      MapEnvironment({{"HOME", "relative"}}),
      MapEnvironment({{"XDG_DATA_HOME", "/d"}, {"XDG_CACHE_HOME", "/c"}}),  // config unusable, no HOME
  };
  for (const auto& env : cases) {
    auto paths = resolve_application_paths(env);
    ASSERT_FALSE(paths);
    EXPECT_EQ(paths.error().display(), "cannot resolve application directories");
    EXPECT_EQ(classify_error(paths.error()), ErrorCode::not_found);
  }
}

TEST(ApplicationPaths, CreatesPrivateDirectoriesInOrderAndStopsAtTheFirstFailure) {
  testing::TempDir tmp;
  auto paths = ApplicationPaths::under(tmp / "data", tmp / "config", tmp / "cache");
  ASSERT_TRUE(create_application_directories(paths));
  ASSERT_TRUE(create_application_directories(paths));  // again: nothing changes
  struct stat st;
  ASSERT_EQ(::stat(paths.logs.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  testing::TempDir other;
  auto blocked = ApplicationPaths::under(other / "data", other / "config", other / "cache");
  // A plain file at the config path makes the second creation fail. Data existing and cache
  // missing afterwards shows the order data, config, cache, with no cleanup of what was already
  // made.
  testing::write_file(blocked.config, "not a directory");
  auto created = create_application_directories(blocked);
  ASSERT_FALSE(created);
  EXPECT_EQ(created.error().display(), "cannot prepare application directories: File exists (os error 17)");
  EXPECT_TRUE(std::filesystem::is_directory(blocked.data));
  EXPECT_FALSE(std::filesystem::exists(blocked.cache));
}

}  // namespace
}  // namespace zoq::core
