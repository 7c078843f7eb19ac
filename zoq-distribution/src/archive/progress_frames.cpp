/*
 * Turns download progress into JSON frames and limits how many reach the channel. The two report
 * functions pass their counts to report(), which asks progress_frame_due() whether enough bytes
 * have arrived since state.last_sent, then builds the frame and hands it over. last_sent is the
 * only value carried from one call to the next.
 */
#include "zoq/distribution/archive/progress_frames.hpp"

#include "zoq/base/utf8.hpp"
#include "zoq/distribution/metadata/json_writer.hpp"

namespace zoq::distribution {

namespace {

std::expected<void, JsonError> require_text(std::string_view text) {
  if (is_valid_utf8(text)) return {};
  return std::unexpected(JsonError("progress frame text is not valid UTF-8"));
}

void counts(JsonWriter& writer, std::uint64_t received, std::uint64_t total) {
  writer.key("received");
  writer.unsigned_integer(received);
  writer.key("total");
  writer.unsigned_integer(total);
}

// The frame is built only when it is due: most chunks send nothing.
template <class Write>
void report(ProgressState& state, std::uint64_t received, std::uint64_t total, Write write) {
  if (!progress_frame_due(state.last_sent, received, total)) return;
  // A frame that cannot be built, for example because the target is not UTF-8, is dropped without
  // an error. last_sent moves on regardless, so the next try waits for another step.
  if (auto json = write(); json && state.channel) state.channel(std::move(*json));
  state.last_sent = received;
}

}  // namespace

std::expected<std::string, JsonError> archive_progress_to_json(const ArchiveProgress& frame) {
  if (auto valid = require_text(frame.target); !valid) return std::unexpected(valid.error());
  JsonWriter writer;
  writer.begin_object();
  writer.key("target");
  writer.string(frame.target);
  counts(writer, frame.received, frame.total);
  writer.end_object();
  return writer.text();
}

std::expected<std::string, JsonError> install_progress_to_json(const InstallProgress& frame) {
  if (auto valid = require_text(frame.phase); !valid) return std::unexpected(valid.error());
  if (auto valid = require_text(frame.target.value_or("")); !valid) return std::unexpected(valid.error());
  JsonWriter writer;
  writer.begin_object();
  writer.key("phase");
  writer.string(frame.phase);
  writer.key("target");
  // A missing target keeps its key with a null value, so the frame has the same keys either way.
  if (frame.target) {
    writer.string(*frame.target);
  } else {
    writer.null();
  }
  counts(writer, frame.received, frame.total);
  writer.end_object();
  return writer.text();
}

bool progress_frame_due(std::uint64_t last_sent, std::uint64_t received, std::uint64_t total) {
  // Start and end bypass the step, so an archive smaller than one step still shows both.
  if (received == 0 || received == total) return true;
  // With last_sent 500 and received 300, the unsigned difference would wrap to a huge value and
  // count as due; 0 holds the frame back.
  const std::uint64_t advance = received > last_sent ? received - last_sent : 0;
  return advance >= kProgressFrameStep;
}

void report_archive_progress(ProgressState& state, std::string_view target, std::uint64_t received,
                             std::uint64_t total) {
  report(state, received, total,
         [&] { return archive_progress_to_json(ArchiveProgress{std::string(target), received, total}); });
}

void report_install_download_progress(ProgressState& state, std::string_view target, std::uint64_t received,
                                      std::uint64_t total) {
  report(state, received, total, [&] {
    return install_progress_to_json(InstallProgress{"download", std::string(target), received, total});
  });
}

}  // namespace zoq::distribution
