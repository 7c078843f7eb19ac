// Bodies of the maintenance commands over managed installations: the
// snapshot the maintenance panel polls, the update listing and the repair or
// upgrade against a named repository, the move of project associations, the
// uninstall into quarantine, the actions on a removal (recover, restore,
// purge) and the recovery of interrupted publications.
//
// The snapshot opens nothing and takes no installation lock, so it answers
// beside any running operation; only a failure to read the archive cache is
// soft (it is held exclusively during a trim or a quota change). The others
// open their lifecycle operation first and check the user's confirmations
// before any lock is taken. A repair or upgrade opens its operation before
// the repository, whose trust root stays locked until the replacement is
// published; the update listing opens none and changes nothing.
#pragma once

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kQuarantineEngineLabel = "Quarantine engine";
inline constexpr std::string_view kRestoreOrPurgeEngineLabel = "Restore or purge engine";
inline constexpr std::string_view kRepairOrUpgradeLabel = "Repair or upgrade engine";
inline constexpr std::string_view kMigrateProjectsLabel = "Migrate project associations";
inline constexpr std::string_view kRecoverPublicationLabel = "Recover installation publication";

inline constexpr std::string_view kCloseBeforeUninstallText = "Close engine processes before uninstalling";
inline constexpr std::string_view kCloseBeforeContinuingText = "Close engine processes before continuing";
inline constexpr std::string_view kPermanentDeletionText = "Permanent deletion requires explicit confirmation";

CommandReply maintenance_snapshot_command(CommandCall& call);
CommandReply maintenance_updates_command(CommandCall& call);
CommandReply maintenance_replace_command(CommandCall& call);
CommandReply maintenance_migrate_command(CommandCall& call);
CommandReply maintenance_uninstall_command(CommandCall& call);
CommandReply maintenance_removal_command(CommandCall& call);
CommandReply maintenance_recover_command(CommandCall& call);

}  // namespace zoq::desktop
