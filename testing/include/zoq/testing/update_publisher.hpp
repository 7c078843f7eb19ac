// The test publisher of launcher updates: one fixed Ed25519 key pair made for
// the tests only. A test build of the launcher is given the public half as
// its publisher key; the tests sign with the private half.
#pragma once

#include <string>
#include <string_view>

namespace zoq::testing {

// 64 hex digits; the same text is given to the provisioned test build.
inline constexpr const char* kTestPublisherPublicKey =
    "10a2a85bb6335716b15ad815b4a6f4057702918fad82751e95a80bd3173cde4b";

// The Ed25519 signature of `message` under the test publisher's key, as 128
// hex digits.
std::string test_publisher_sign(std::string_view message);

}  // namespace zoq::testing
