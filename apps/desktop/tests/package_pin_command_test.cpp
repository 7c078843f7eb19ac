// Pinning through the real dispatcher over a real package store.
#include <gtest/gtest.h>

#include "command_fixture.hpp"
#include "zoq/distribution/store/package_store.hpp"

namespace zoq::desktop {
namespace {

using namespace testing;
using nlohmann::json;
namespace fs = std::filesystem;

// Has the form of a package digest, so it passes the form check and is refused only because
// nothing with it is installed.
const std::string kDigest(64, 'a');

class PackagePinCommand : public CommandFixture {};

TEST_F(PackagePinCommand, OnlyInstalledPackagesArePinnedAndUnpinningAlwaysSucceeds) {
  const json refused = failure("pin_package", {{"digest", kDigest}, {"retain", true}});
  EXPECT_EQ(refused["message"], "invalid distribution metadata: only installed packages can be pinned");
  // Opened only now, after the refused call, to learn where a pin marker would lie.
  const auto store = distribution::open_package_store_at_data_dir(data());
  ASSERT_TRUE(store.has_value());
  EXPECT_FALSE(fs::exists(store->pins() / kDigest));

  EXPECT_TRUE(ok("pin_package", {{"digest", kDigest}, {"retain", false}}).is_null());
  EXPECT_FALSE(fs::exists(store->pins() / kDigest));
}

TEST_F(PackagePinCommand, ArgumentsOutsideTheirShapeNeverReachTheStore) {
  // The first payload lacks retain, the second gives a number as digest.
  for (const json& payload : {json{{"digest", kDigest}}, json{{"digest", 1}, {"retain", true}}})
    EXPECT_TRUE(json::parse(call("pin_package", payload).json).is_string());
  // The test itself opens no store here, so this directory could only come from a command that
  // did.
  EXPECT_FALSE(fs::exists(data() / "package-store"));
}

}  // namespace
}  // namespace zoq::desktop
