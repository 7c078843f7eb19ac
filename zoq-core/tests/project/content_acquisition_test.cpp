// Content acquisition over a repository signed by the TUF peer.
#include "zoq/core/project/content_acquisition.hpp"

#include "package_repository_fixture.hpp"
#include "zoq/distribution/store/store_maintenance_lock.hpp"

namespace zoq::core::project {
namespace {

namespace dist = distribution;

using ContentAcquisition = PackageRepositoryFixture;

// Acquires a published sample twice, then under a kind it was not published as, then while the
// store maintenance lock is held. Success must give the digest and content of the signed release,
// and a repeat must give the same digest.
TEST_F(ContentAcquisition, IsIdempotentAndRefusesWhatWasNotPublished) {
  auto acquire = [&](dist::ContentKind kind, std::string_view id) {
    return acquire_content_package(paths, repository(), kind, id, "1.0.0");
  };
  auto first = acquire(dist::ContentKind::sample, "org.zoq.demo");
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->digest, sample().manifest.sha256);
  EXPECT_EQ(first->package, sample().content);
  auto second = acquire(dist::ContentKind::sample, "org.zoq.demo");
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->digest, first->digest);

  EXPECT_FALSE(acquire(dist::ContentKind::template_, "org.zoq.demo")) << "published only as a sample";

  // The lock stays held during the next call, which must return an error rather than succeed; that
  // error keeps its distribution type inside the project error.
  auto held = dist::open_store_maintenance_lock(store(), true);
  ASSERT_TRUE(held);
  auto busy = acquire(dist::ContentKind::sample, "org.zoq.demo");
  ASSERT_FALSE(busy);
  EXPECT_TRUE(std::holds_alternative<dist::DistributionError>(busy.error().value()));
}

}  // namespace
}  // namespace zoq::core::project
