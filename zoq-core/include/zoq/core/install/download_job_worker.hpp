// The body of one claimed download job: it reads the job's intent back,
// re-authenticates everything the intent says against the repository as it
// is now (root identity, verified catalog and release, plan, totals), and
// refuses before any transfer if anything changed; then it brings each
// planned archive into the archive cache in plan order and counts it with the
// guarded progress statement.
//
// The body races two listeners, and the first to finish decides the outcome:
// the cancellation flag of the job row, read at once and every 250 ms (set:
// success; a failed read: Storage), and the console interrupt. The loser is
// stopped at its next step and waited for, so when the outcome is handed
// over nothing of the run is still going: a transfer in flight has kept its ".partial", the
// counters recorded so far stay, and every lock is released.
//
// The worker never changes the job's state; download_run claims the job
// before and settles its state after, holding download-worker.lock.
//
// Threading: start_download_job returns at once; the body runs on the
// blocking pool (progress frames are sent from there and must not block),
// the flag is read on `timers`, and `done` runs on a blocking-pool thread.
// run_download_job waits for the same on the caller's thread.
#pragma once

#include <chrono>
#include <functional>
#include <optional>

#include <asio/any_io_executor.hpp>

#include "zoq/base/io_error.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/download_job_error.hpp"
#include "zoq/distribution/archive/progress_frames.hpp"
#include "zoq/storage/records.hpp"

namespace zoq::core::install {

// How a run ended. Not interrupted: `error` is the job's failure, or empty
// for a finished body or a cancel request that won. Interrupted: the console
// interrupt won; `error` is never set by this worker (listening cannot fail
// here) but callers treat a set one as the listener's I/O failure.
struct DownloadJobOutcome {
  bool interrupted = false;
  std::optional<DownloadJobError> error;
};

struct DownloadJobSettings {
  std::chrono::milliseconds cancel_poll{250};
};

// Errors (in `error`): Json when the intent cannot be read; those of
// open_trusted_repository_for_job; Invalid "initial trust root changed since
// enqueue"; Distribution for the verified release, the plan, the cache or a
// transfer; Invalid "authenticated download intent changed" when the catalog
// target, the plan's archives or components, the job's totals or its release
// differ from the intent; Storage for a flag read or a progress statement
// that fails or matches no row.
using DownloadJobDone = std::move_only_function<void(DownloadJobOutcome)>;
void start_download_job(const ApplicationState& application, storage::DownloadJob job,
                        distribution::ProgressChannel progress, const asio::any_io_executor& timers,
                        DownloadJobDone done, const DownloadJobSettings& settings = {});
DownloadJobOutcome run_download_job(const ApplicationState& application, const storage::DownloadJob& job,
                                    distribution::ProgressChannel progress, const DownloadJobSettings& settings = {});

}  // namespace zoq::core::install
