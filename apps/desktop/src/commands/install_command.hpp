// Body of `distribution_install`: one engine release from a named signed
// repository, verified against the digest the page reviewed, planned within
// the byte budget, downloaded into the archive cache with "download" frames,
// then published and registered after one "publish" frame. One installation
// runs at a time in the process (the DistributionCancelState slot), and
// `distribution_cancel` stops it at any point before the "publish" frame;
// partial transfers stay in the cache for a later resume.
//
// Threading: runs on its command worker; transfers block it, staging runs on
// the blocking pool.
#pragma once

#include <string_view>

#include "commands/dispatcher.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kInstallEngineLabel = "Install engine";
inline constexpr std::string_view kDownloadCancelledText = "Download cancelled";
inline constexpr std::string_view kBudgetExceededText = "Installation exceeds the selected byte budget";

CommandReply distribution_install_command(CommandCall& call);

}  // namespace zoq::desktop
