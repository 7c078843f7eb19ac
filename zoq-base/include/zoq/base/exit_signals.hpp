// SIGINT and SIGTERM, the process's exit requests, as data for its event
// loop. `take_over_exit_signals` runs first in `main`: from then on one
// handler, process-wide, catches both and only records each on a pipe, so
// neither ends the process by its default action again, on whatever thread
// it lands (a library initialiser may have started threads before `main`,
// so no signal mask set there covers them all). A request that comes before
// the program listens waits on the pipe; the loop watches
// `exit_signal_descriptor()` and takes each with `take_exit_signal()`. Once
// it stops watching, the requests pile up unread: those that follow the one
// taken are ignored while the end goes on in order.
//
// Exec gives a child the default actions back, as for any caught signal, and
// the pipe is close-on-exec.
//
// Thread safety: any thread; one reader of the pipe at a time.
#pragma once

#include <expected>
#include <optional>

#include "zoq/base/io_error.hpp"

namespace zoq {

enum class ExitSignal { interrupt, terminate };  // SIGINT, SIGTERM

// Once per process. On failure (no pipe) both keep their default action.
std::expected<void, IoError> take_over_exit_signals();

// The pipe's non-blocking read end, readable while a request waits; -1
// without the take-over.
int exit_signal_descriptor();

// Takes the oldest waiting request; none when none waits.
std::optional<ExitSignal> take_exit_signal();

// Both signals end the process by their default action again, for a process
// with nothing to end in order; requests already recorded stay unread.
void restore_exit_signal_defaults();

}  // namespace zoq
