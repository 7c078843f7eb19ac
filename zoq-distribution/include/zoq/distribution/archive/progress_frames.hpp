// Progress frames of archive downloads and the rule that decides when one is
// sent.
//
// `ArchiveProgress` {target, received, total} is what plan downloads for
// repair and upgrade and the download-job worker send; `InstallProgress`
// {phase, target or null, received, total} is what the engine installation
// sends ("download" frames come from here). A frame goes out when an archive
// starts from zero, when it is complete, and whenever at least 1 MiB has
// arrived since the last frame of the same archive: the count starts afresh
// for each archive, so a small archive after a large one still shows its
// progress.
//
// Frames that cannot be written or delivered are dropped: progress never
// fails or slows a download. A ProgressState belongs to the one task of the
// download call; its channel must not block.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/json_error.hpp"

namespace zoq::distribution {

inline constexpr std::uint64_t kProgressFrameStep = 1024 * 1024;

struct ArchiveProgress {
  std::string target;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

struct InstallProgress {
  std::string phase;  // "profile", "download" or "publish"
  std::optional<std::string> target;
  std::uint64_t received = 0;
  std::uint64_t total = 0;
};

// Compact JSON, keys "target", "received", "total". Fails only when a text is
// not UTF-8.
std::expected<std::string, JsonError> archive_progress_to_json(const ArchiveProgress& frame);
// Compact JSON, keys "phase", "target" (string or null), "received", "total".
std::expected<std::string, JsonError> install_progress_to_json(const InstallProgress& frame);

// The page's per-call channel: takes one JSON frame; false when it was not
// delivered (the caller ignores that).
using ProgressChannel = std::function<bool(std::string)>;

struct ProgressState {
  ProgressChannel channel;
  std::uint64_t last_sent = 0;
};

// The sending rule: true for received 0, for received == total, and when
// received lies at least 1 MiB above `last_sent` (0 when below it).
bool progress_frame_due(std::uint64_t last_sent, std::uint64_t received, std::uint64_t total);

// Send an ArchiveProgress (or an InstallProgress of phase "download") by the
// rule; when one is due, `last_sent` becomes `received` whether or not the
// frame could be written or delivered.
void report_archive_progress(ProgressState& state, std::string_view target, std::uint64_t received,
                             std::uint64_t total);
void report_install_download_progress(ProgressState& state, std::string_view target, std::uint64_t received,
                                      std::uint64_t total);

}  // namespace zoq::distribution
