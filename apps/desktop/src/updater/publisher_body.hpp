// The bounded reader of a publisher's answer: status 200 only, a declared
// length over the bound refused before reading, every chunk checked against
// the room left, and the final count held to the declared length. Progress
// frames go out every 1 MiB and at the declared end; a frame that cannot be
// sent is dropped.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "commands/command_context.hpp"
#include "zoq/distribution/repository/https_get.hpp"

namespace zoq::desktop {

inline constexpr std::uint64_t kUpdateMetadataBound = 1u << 20;
inline constexpr std::uint64_t kUpdatePackageBound = 256u << 20;
inline constexpr std::uint64_t kUpdateFrameStep = 1u << 20;

inline constexpr const char* kUnexpectedPublisherStatus = "Publisher returned an unexpected HTTP status";
inline constexpr const char* kUpdateTooLarge = "Update exceeds the configured size bound";
inline constexpr const char* kUpdateTransferFailed = "Update transfer failed";
inline constexpr const char* kUpdateIncomplete = "Incomplete update transfer";

// The body, or the fixed message of the failure. `progress` may be null.
std::expected<std::string, std::string> read_bounded_publisher_body(distribution::repository::HttpsResponse& response,
                                                                    std::uint64_t bound, ProgressSender* progress);

}  // namespace zoq::desktop
