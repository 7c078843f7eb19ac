#include "commands/plugin_commands.hpp"

#include "zoq/base/try.hpp"
#include "zoq/core/project/plugin_catalog.hpp"

namespace zoq::desktop {
namespace {

// Plans and confirmations answer the same plan; the fingerprint binds them.
CommandReply acquire(CommandCall& call, const core::project::PluginAcquisition& request) {
  return CommandReply::json_text(
      core::project::package_plan_to_json(ZOQ_TRY(core::project::acquire_catalog_plugin(*call.application, request))));
}

}  // namespace

CommandReply plugin_catalog_command(CommandCall& call) {
  return CommandReply::json_text(core::project::plugin_catalog_to_json(ZOQ_TRY(core::project::build_plugin_catalog(
      *call.application, call.args.integer("installation"), call.args.boolean("includeOtherBuilds")))));
}

CommandReply acquire_plugin_command(CommandCall& call) {
  const core::project::PluginAcquisition request{call.args.integer("installation"), call.args.text("id"),
                                                 call.args.text("version"), call.args.optional_text("confirmed"),
                                                 call.args.boolean("repair")};
  // Only a confirming call installs, so only it holds the operation that
  // keeps the launcher from quitting mid-download.
  if (!request.confirmed) return acquire(call, request);
  return with_operation(call, "Install plugin packages", [&] { return acquire(call, request); });
}

}  // namespace zoq::desktop
