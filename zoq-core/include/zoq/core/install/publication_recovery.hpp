// Bringing every pending installation job to a consistent end after the
// launcher stopped between journaling and publication: a published tree that
// verifies against its journal is registered and the job completed; a job
// whose tree never appeared is marked interrupted (staging files stay); any
// other doubt is reported blocked and the job left pending for the user.
//
// Threading: blocking; call from a command task. Takes
// installation-transactions.lock itself for the whole walk; the tree audits
// run on the blocking pool, one at a time.
#pragma once

#include <expected>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install_error.hpp"
#include "zoq/storage/recovery_outcome.hpp"

namespace zoq::core::install {

inline constexpr std::string_view kInvalidJournalUuidText = "Invalid journal UUID";
inline constexpr std::string_view kNoPublishedTreeText =
    "No published tree; retry installation. Staging files are preserved.";
inline constexpr std::string_view kReleaseIdentityDiffersText = "Release identity differs from journal";

// One outcome per pending job, newest first. Errors end the walk (changes
// already made stay): Io (the lock), Storage (the journal read or the
// interrupted update), Json (a stored target or component list), Task (an
// audit that did not run to its end).
std::expected<std::vector<storage::RecoveryOutcome>, InstallError> recover_installation_publications(
    const ApplicationState& application);

}  // namespace zoq::core::install
