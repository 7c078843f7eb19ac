/*
 * Serves an installation's plugin catalog and the acquisition of one plugin version, both against
 * the saved repository. Each opens the repository first, works with it on the blocking pool and
 * writes the result as JSON. An acquisition without `confirmed` and one with it take the same
 * path; the second is wrapped in a lifecycle operation.
 */
#include "commands/plugin_commands.hpp"

#include <vector>

#include "commands/command_frame.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/plugin_catalog.hpp"

namespace zoq::desktop {
namespace {

namespace project = core::project;

// Plans and confirmations answer the same plan; the fingerprint binds them.
CommandReply acquire(CommandCall& call, project::PluginAcquisition request) {
  // The work closure owns the request, as it may run after this function's parameter is gone.
  return open_repository_then_blocking(
      call, saved_repository_opener(call),
      [application = call.application, request = std::move(request)](const core::TrustedRepository& repository) {
        return project::acquire_catalog_plugin(*application, repository, request);
      },
      [](const project::PackagePlan& plan) -> CommandReply {
        return CommandReply::json_text(project::package_plan_to_json(plan));
      });
}

}  // namespace

CommandReply plugin_catalog_command(CommandCall& call) {
  // Both arguments are read now, while the call is at hand, and travel to the pool as values.
  return open_repository_then_blocking(
      call, saved_repository_opener(call),
      [application = call.application, installation = call.args.integer("installation"),
       others = call.args.boolean("includeOtherBuilds")](const core::TrustedRepository& repository) {
        return project::build_plugin_catalog(*application, repository, installation, others);
      },
      [](const std::vector<project::PluginCatalogEntry>& entries) -> CommandReply {
        return CommandReply::json_text(project::plugin_catalog_to_json(entries));
      });
}

CommandReply acquire_plugin_command(CommandCall& call) {
  // The values are matched to fields by position. `id` and `version` are both texts, so swapping
  // them would still compile.
  project::PluginAcquisition request{call.args.integer("installation"), call.args.text("id"),
                                     call.args.text("version"), call.args.optional_text("confirmed"),
                                     call.args.boolean("repair")};
  // Only a confirming call installs, so only it holds the operation that
  // keeps the launcher from quitting mid-download.
  if (!request.confirmed) return acquire(call, std::move(request));
  // The lambda moves the request out, so it is good for one run.
  return with_deferred_operation(call, "Install plugin packages",
                                 [&] { return acquire(call, std::move(request)); });
}

}  // namespace zoq::desktop
