// Bodies of the persistent download queue's commands. `download_enqueue`
// authenticates a request at queueing time (repository under its trust root,
// verified release, the digest the page reviewed, the plan) and stores the
// result as the job's intent; `download_run` is the worker: it runs one
// queued job to its end under download-worker.lock and answers the finished
// row. `download_recover`, `download_retry` and `download_cancel` steer rows
// from outside with guarded single statements, so none of them can touch a
// job that a worker holds in a way the worker does not expect.
//
// Threading: each runs on its command worker; the worker's transfers block it.
#pragma once

#include <string_view>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kQueueDownloadLabel = "Queue download";
inline constexpr std::string_view kRunDownloadJobLabel = "Run download job";
inline constexpr std::string_view kRecoverDownloadJobsLabel = "Recover download jobs";
inline constexpr std::string_view kRetryDownloadJobLabel = "Retry download job";
// Diagnostics are cut to this many Unicode scalar values.
inline constexpr std::size_t kDiagnosticLimit = 2048;

CommandReply download_enqueue_command(CommandCall& call);
CommandReply download_run_command(CommandCall& call);
CommandReply download_recover_command(CommandCall& call);
CommandReply download_retry_command(CommandCall& call);
CommandReply download_cancel_command(CommandCall& call);

}  // namespace zoq::desktop
