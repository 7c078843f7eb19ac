/*
 * Gathers a response chunk by chunk into one string, giving up at the first breach of status, size
 * or completeness and dropping what was read so far.
 */
#include "updater/publisher_body.hpp"

#include "updater/update_state.hpp"

namespace zoq::desktop {

std::expected<std::string, std::string> read_bounded_publisher_body(distribution::repository::HttpsResponse& response,
                                                                    std::uint64_t bound, ProgressSender* progress) {
  if (response.status() != 200) return std::unexpected(std::string(kUnexpectedPublisherStatus));
  const std::optional<std::uint64_t> declared = response.declared_length();
  if (declared && *declared > bound) return std::unexpected(std::string(kUpdateTooLarge));
  std::string body;
  // One allocation for an honest declared length; the bound caps it.
  if (declared) body.reserve(*declared);
  std::uint64_t reported = 0;
  for (;;) {
    auto chunk = response.next();
    if (!chunk) return std::unexpected(std::string(kUpdateTransferFailed));
    if (!*chunk) break;
    // Comparing with the room left avoids a sum that could overflow: with a bound of 1000 and 900
    // bytes held, a chunk of 101 is refused before it is appended.
    const std::uint64_t room = bound > body.size() ? bound - body.size() : 0;
    if ((*chunk)->size() > room) return std::unexpected(std::string(kUpdateTooLarge));
    body += **chunk;
    const std::uint64_t received = body.size();
    // Without a declared length, a last stretch shorter than the step goes unreported.
    if (progress && (received - reported >= kUpdateFrameStep || (declared && received == *declared))) {
      progress->send(update_progress_to_json({"download", received, declared}));
      reported = received;
    }
  }
  // Catches both a short and an overlong body; with no declared length, the end of the stream
  // decides.
  if (declared && body.size() != *declared) return std::unexpected(std::string(kUpdateIncomplete));
  return body;
}

}  // namespace zoq::desktop
