#include "zoq/base/blocking_pool.hpp"

#include <gtest/gtest.h>

#include <stdexcept>

#include <fmt/format.h>

#include "zoq/base/io_error.hpp"
#include "zoq/base/try.hpp"

namespace zoq {
namespace {

TEST(BlockingPool, ResultsAndPanicsBecomeValues) {
  BlockingPool pool(2);
  EXPECT_EQ(*pool.run_blocking([] { return 41 + 1; }).get(), 42);

  auto panicked = pool.run_blocking([]() -> int { throw std::runtime_error("boom"); }).get();
  ASSERT_FALSE(panicked);
  EXPECT_EQ(panicked.error().display(),
            fmt::format("task {} panicked with message \"boom\"", panicked.error().task_id()));

  auto opaque = pool.run_blocking([] { throw 7; }).get();
  ASSERT_FALSE(opaque);
  EXPECT_EQ(opaque.error().display(), fmt::format("task {} panicked", opaque.error().task_id()));
}

TEST(BlockingPool, TaskOfAStoppedPoolIsCancelled) {
  auto pool = std::make_unique<BlockingPool>(1);
  pool->stop();
  auto future = pool->run_blocking([] { return 1; });
  pool.reset();
  auto result = future.get();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), fmt::format("task {} was cancelled", result.error().task_id()));
}

std::expected<int, IoError> fails() { return std::unexpected(IoError::from_errno(ENOENT)); }
std::expected<int, IoError> doubled(bool fail) {
  int v = fail ? ZOQ_TRY(fails()) : 21;
  return v * 2;
}

TEST(IoError, OsTextKindAndPropagation) {
  EXPECT_EQ(IoError::from_errno(EWOULDBLOCK).display(), "Resource temporarily unavailable (os error 11)");
  EXPECT_EQ(IoError::from_errno(ENOTDIR).kind(), IoErrorKind::NotFound);
  EXPECT_EQ(IoError::from_errno(EINTR).kind(), IoErrorKind::Other);
  EXPECT_EQ(IoError::custom(IoErrorKind::InvalidInput, "Select a directory").display(), "Select a directory");
  EXPECT_EQ(*doubled(false), 42);
  EXPECT_EQ(doubled(true).error().kind(), IoErrorKind::NotFound);
}

}  // namespace
}  // namespace zoq
