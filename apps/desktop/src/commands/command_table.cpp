/*
 * Declares each command the page can call as one row: module, name, run mode, states to inject,
 * arguments to read and the handler to run. Small helpers build the argument and command specs,
 * build_table lists the rows, and command_table builds that list on first use and hands out a view
 * of it. The rows hold pointers to the enumeration and record specs defined here, so those specs
 * must live as long as the table. A handler relies on its row: a state or argument it uses has to
 * be declared there.
 */
#include "commands/command_table.hpp"

#include <array>
#include <vector>

#include <fmt/format.h>

#include "commands/cache_policy_command.hpp"
#include "commands/content_commands.hpp"
#include "commands/distribution_records.hpp"
#include "commands/download_job_commands.hpp"
#include "commands/engine_commands.hpp"
#include "commands/install_command.hpp"
#include "commands/lifecycle_commands.hpp"
#include "commands/maintenance_commands.hpp"
#include "commands/package_store_commands.hpp"
#include "commands/pick_kind.hpp"
#include "commands/project_dependency_commands.hpp"
#include "commands/project_package_commands.hpp"
#include "commands/platform_commands.hpp"
#include "commands/plugin_commands.hpp"
#include "commands/project_commands.hpp"
#include "commands/release_commands.hpp"
#include "commands/repository_preference_commands.hpp"
#include "commands/settings_commands.hpp"
#include "commands/support_commands.hpp"
#include "commands/updater_commands.hpp"
#include "updater/update_state.hpp"
#include "zoq/core/engine/tool.hpp"
#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::desktop {
namespace {

// The words accepted for the `operation` argument of project_packages and
// prepare_project_dependencies, which share one spec. A word added here is accepted by both, so
// both handlers have to know it.
constexpr std::array<std::string_view, 4> kPackageOperationNames = {"resolve", "restore", "update", "repair"};
constexpr std::array<std::string_view, 3> kRemovalActionNames = {"recover", "restore", "purge"};

// Each record spec pairs a name with the function that checks such a record. They are
// namespace-scope objects because the argument specs keep their addresses.
const RecordSpec kRepositorySource{"RepositorySource", check_repository_source};
const RecordSpec kApprovedProfile{"ApprovedProfile", check_approved_profile};
const RecordSpec kRepositoryPreferences{"RepositoryPreferences", check_repository_preferences};
const RecordSpec kDependencyChange{"DependencyChange", check_dependency_change};
const RecordSpec kSource{"Source", check_source_record};
const RecordSpec kReplacement{"Replacement", check_replacement};
const RecordSpec kDownloadRequest{"DownloadRequest", check_download_request};
const RecordSpec kCacheAction{"CacheAction", check_cache_action};

using I = Injected;

// The helpers fill ArgSpec by position: key, kind, optional flag, enumeration spec, record spec.
// Without the flag an argument is required, so text("id") and opt_text("id") differ in that third
// field alone.
ArgSpec text(std::string_view key) { return {key, ArgKind::text}; }
ArgSpec opt_text(std::string_view key) { return {key, ArgKind::text, true}; }
ArgSpec integer(std::string_view key) { return {key, ArgKind::integer}; }
ArgSpec opt_integer(std::string_view key) { return {key, ArgKind::integer, true}; }
ArgSpec unsigned_integer(std::string_view key) { return {key, ArgKind::unsigned_integer}; }
ArgSpec boolean(std::string_view key) { return {key, ArgKind::boolean}; }
ArgSpec path(std::string_view key) { return {key, ArgKind::path}; }
ArgSpec opt_path(std::string_view key) { return {key, ArgKind::path, true}; }
ArgSpec texts(std::string_view key) { return {key, ArgKind::text_list}; }
ArgSpec progress() { return {"progress", ArgKind::progress}; }
// Stores the address of `spec`, not a copy. The reference would also bind to a temporary, which
// would leave the table with a dangling pointer, so pass only objects of static lifetime. The same
// holds for record and opt_record.
ArgSpec choice(std::string_view key, const EnumSpec& spec) { return {key, ArgKind::enumeration, false, &spec}; }
// The null pointer fills the enumeration slot so that the record spec lands in the fifth field.
ArgSpec record(std::string_view key, const RecordSpec& spec) { return {key, ArgKind::record, false, nullptr, &spec}; }
ArgSpec opt_record(std::string_view key, const RecordSpec& spec) {
  return {key, ArgKind::record, true, nullptr, &spec};
}

// Takes the module first, as the rows read, but CommandSpec wants the name first, so the two are
// swapped here. Both are string views and the compiler would not notice a mix-up: async("main",
// "get_settings", ...) must give the name "get_settings" in module "main". A row written without a
// handler answers through command_not_built.
CommandSpec async(std::string_view module, std::string_view name, std::vector<Injected> injected,
                  std::vector<ArgSpec> args, CommandHandler handler = command_not_built) {
  return {name, module, RunMode::async, std::move(injected), std::move(args), handler};
}
CommandSpec sync(std::string_view module, std::string_view name, std::vector<Injected> injected,
                 std::vector<ArgSpec> args, CommandHandler handler = command_not_built) {
  return {name, module, RunMode::sync, std::move(injected), std::move(args), handler};
}

// Lists the rows by module. The dispatcher reads a command's states and arguments in the order
// given, so reordering a row changes which of several bad inputs is met first. The reserve call
// only avoids reallocation; it does not check that the number of rows equals kCommandCount.
std::vector<CommandSpec> build_table() {
  const auto repo = [] { return record("repository", kRepositorySource); };
  const auto channel = [] { return choice("channel", kChannelSpec); };
  std::vector<CommandSpec> t;
  t.reserve(kCommandCount);

  // main
  t.push_back(async("main", "get_settings", {I::application}, {}, get_settings_command));
  t.push_back(async("main", "startup_snapshot", {I::application}, {}, startup_snapshot_command));
  t.push_back(async("main", "set_theme", {I::application}, {choice("theme", kThemeSpec)}, set_theme_command));
  t.push_back(async("main", "diagnostics", {I::application}, {}, diagnostics_command));
  // with_operation and with_deferred_operation dereference call.lifecycle without a null check, so
  // a command whose body runs in either frame needs I::lifecycle in its row.
  t.push_back(async("main", "engine_verify", {I::lifecycle, I::application}, {integer("id")}, engine_verify_command));
  t.push_back(async("main", "engine_discover", {I::application}, {path("path")}, engine_discover_command));
  t.push_back(async("main", "engine_register", {I::lifecycle, I::application}, {path("path")},
                    engine_register_command));
  t.push_back(async("main", "engine_list", {I::application}, {}, engine_list_command));
  t.push_back(async("main", "engine_default", {I::lifecycle, I::application}, {integer("id")},
                    engine_default_command));
  t.push_back(async("main", "engine_unregister", {I::lifecycle, I::application}, {integer("id")},
                    engine_unregister_command));
  t.push_back(async("main", "engine_launch", {I::lifecycle, I::application},
                    {integer("id"), choice("tool", kToolSpec), opt_path("project")}, engine_launch_command));
  t.push_back(async("main", "engine_processes", {I::application}, {}, engine_processes_command));
  t.push_back(async("main", "project_list", {I::application}, {}, project_list_command));
  t.push_back(async("main", "project_discover", {I::application}, {path("path")}, project_discover_command));
  t.push_back(async("main", "project_import", {I::lifecycle, I::application}, {path("path")},
                    project_import_command));
  // The key `id` has no fixed kind across the table: it is text in the project rows and an integer
  // in the engine rows such as engine_verify. The page has to send the kind this row names.
  t.push_back(async("main", "project_relocate", {I::lifecycle, I::application}, {text("id"), path("path")},
                    project_relocate_command));
  // The installation may be left out here and in project_open, while project_create requires it.
  t.push_back(async("main", "project_pin", {I::lifecycle, I::application}, {text("id"), opt_integer("installation")},
                    project_pin_command));
  t.push_back(async("main", "project_favorite", {I::lifecycle, I::application}, {text("id"), boolean("favorite")},
                    project_favorite_command));
  t.push_back(async("main", "project_forget", {I::lifecycle, I::application}, {text("id")},
                    project_forget_command));
  t.push_back(async("main", "project_create", {I::lifecycle, I::application}, {integer("installation")},
                    project_create_command));
  t.push_back(async("main", "project_open", {I::lifecycle, I::application},
                    {text("id"), opt_integer("installation"), choice("tool", kToolSpec), boolean("allowUnknown")},
                    project_open_command));

  // support
  t.push_back(async("support", "support_report", {I::application}, {}, support_report_command));
  // The window is the one injected value without a slot in SharedStates; it travels with the
  // CommandRequest, so it is the window of the page that made this call.
  t.push_back(async("support", "support_export", {I::window, I::lifecycle, I::application}, {},
                    support_export_command));

  // updater
  t.push_back(sync("updater", "update_status", {}, {}, update_status_inline));
  t.push_back(async("updater", "update_check", {I::app, I::lifecycle, I::update_state}, {}, update_check_command));
  t.push_back(async("updater", "update_apply", {I::lifecycle, I::update_state},
                    {text("version"), boolean("confirmed"), progress()}, update_apply_command));

  // platform
  t.push_back(async("platform", "pick_native_path", {I::window}, {choice("kind", kPickKindSpec)},
                    pick_native_path_command));
  // None of the sync rows asks for ApplicationState. The activation rows need just the inbox,
  // which start-up registers ahead of the setup step, so they do not have to wait for the
  // application state.
  t.push_back(sync("platform", "activation_next", {I::inbox}, {}, activation_next_command));
  t.push_back(sync("platform", "activation_acknowledge", {I::inbox}, {unsigned_integer("id")}, activation_acknowledge_command));

  // lifecycle
  t.push_back(sync("lifecycle", "lifecycle_quit", {I::app, I::lifecycle}, {}, lifecycle_quit_command));
  t.push_back(sync("lifecycle", "lifecycle_hide", {I::app, I::lifecycle}, {}, lifecycle_hide_command));
  t.push_back(sync("lifecycle", "lifecycle_preferences", {I::lifecycle},
                   {boolean("closeToTray"), boolean("notifications")}, lifecycle_preferences_command));
  t.push_back(sync("lifecycle", "lifecycle_status", {I::lifecycle}, {}, lifecycle_status_command));

  // distribution
  t.push_back(async("distribution", "project_packages", {I::lifecycle, I::application},
                    {text("project"), integer("installation"), choice("operation", kPackageOperationSpec),
                     opt_record("repository", kRepositorySource), opt_path("trustedRoot")},
                    project_packages_command));
  t.push_back(async("distribution", "install_content", {I::application},
                    {repo(), path("trustedRoot"), choice("kind", kContentKindSpec), text("id"), text("version")},
                    install_content_command));
  // `repository` and `trustedRoot` are each optional by themselves, and a row has no means to tie
  // two arguments together. A call with only one of them can therefore reach the handler, here and
  // in project_packages.
  t.push_back(async("distribution", "create_from_content", {I::application},
                    {text("digest"), integer("installation"), path("destination"),
                     opt_record("repository", kRepositorySource), opt_path("trustedRoot")},
                    create_from_content_command));
  t.push_back(async("distribution", "maintain_packages", {I::application},
                    {opt_text("digest"), boolean("apply"), unsigned_integer("limit")}, maintain_packages_command));
  t.push_back(async("distribution", "pin_package", {I::application}, {text("digest"), boolean("retain")},
                    pin_package_command));
  // The next four rows grow from one another: the catalog takes 3 arguments, the release adds
  // `release` for 4, the plan adds the expected hash and the components for 6, and the install
  // adds the profile, the byte limit and the progress channel for 9. Keep the shared keys and
  // kinds alike, so that the page can carry the values of one step into the next.
  t.push_back(async("distribution", "distribution_catalog", {I::application}, {repo(), path("trustedRoot"), channel()},
                    distribution_catalog_command));
  t.push_back(async("distribution", "distribution_release", {I::application},
                    {repo(), path("trustedRoot"), channel(), text("release")}, distribution_release_command));
  t.push_back(async("distribution", "distribution_plan", {I::application},
                    {repo(), path("trustedRoot"), channel(), text("release"), text("expectedSha256"),
                     texts("components")},
                    distribution_plan_command));
  t.push_back(async("distribution", "distribution_install",
                    {I::application, I::lifecycle, I::app, I::distribution_state},
                    {repo(), path("trustedRoot"), channel(), text("release"), text("expectedSha256"),
                     texts("components"), opt_record("profile", kApprovedProfile),
                     unsigned_integer("maximumInstalledBytes"), progress()},
                    distribution_install_command));
  // Shares the DistributionCancelState with distribution_install, the one other row that injects
  // it. Both must get the same registered object for a cancel to reach the running install.
  t.push_back(sync("distribution", "distribution_cancel", {I::distribution_state}, {}, distribution_cancel_command));

  // packages
  t.push_back(async("packages", "repository_preferences", {I::application}, {}, repository_preferences_command));
  // No row of this module takes `repository` or `trustedRoot`, in contrast to install_content or
  // distribution_catalog. The preferences record is optional, so the handler must cope with a call
  // that leaves it out.
  t.push_back(async("packages", "set_repository_preferences", {I::application},
                    {opt_record("preferences", kRepositoryPreferences)}, set_repository_preferences_command));
  t.push_back(async("packages", "plugin_catalog", {I::application},
                    {integer("installation"), boolean("includeOtherBuilds")}, plugin_catalog_command));
  // `confirmed` is optional text in this row but a required boolean in update_apply, so the two
  // are not interchangeable.
  t.push_back(async("packages", "acquire_plugin", {I::application, I::lifecycle},
                    {integer("installation"), text("id"), text("version"), opt_text("confirmed"), boolean("repair")},
                    acquire_plugin_command));
  t.push_back(async("packages", "content_catalog", {I::application},
                    {integer("installation"), choice("kind", kContentKindSpec)}, content_catalog_command));
  t.push_back(async("packages", "acquire_content", {I::application, I::lifecycle},
                    {choice("kind", kContentKindSpec), text("id"), text("version")}, acquire_content_command));
  t.push_back(async("packages", "create_reference_project", {I::application, I::lifecycle},
                    {text("digest"), integer("installation"), path("destination"), boolean("online")},
                    create_reference_project_command));
  t.push_back(async("packages", "project_dependencies", {I::application},
                    {text("project"), opt_integer("installation")}, project_dependencies_command));
  // The change itself is a required record checked by check_dependency_change; `approval` stands
  // outside that record and may be absent, which the handler has to deal with.
  t.push_back(async("packages", "change_project_dependencies", {I::application, I::lifecycle},
                    {text("project"), integer("installation"), record("change", kDependencyChange),
                     opt_text("approval")},
                    change_project_dependencies_command));
  t.push_back(async("packages", "prepare_project_dependencies", {I::application, I::lifecycle},
                    {text("project"), integer("installation"), choice("operation", kPackageOperationSpec),
                     boolean("online")},
                    prepare_project_dependencies_command));
  t.push_back(async("packages", "verify_package", {I::application, I::lifecycle}, {text("digest")},
                    verify_package_command));
  t.push_back(async("packages", "prepare_explicit_environment", {I::application, I::lifecycle},
                    {text("project"), integer("installation"), path("environment")},
                    prepare_explicit_environment_command));

  // maintenance
  t.push_back(async("maintenance", "maintenance_snapshot", {I::application}, {}, maintenance_snapshot_command));
  t.push_back(async("maintenance", "maintenance_updates", {I::application}, {integer("id"), record("source", kSource)},
                    maintenance_updates_command));
  t.push_back(async("maintenance", "maintenance_replace", {I::app, I::lifecycle, I::application},
                    {integer("id"), record("source", kSource), record("replacement", kReplacement),
                     unsigned_integer("maximumInstalledBytes"), progress()},
                    maintenance_replace_command));
  // `source` is an integer here, but a record checked by check_source_record in
  // maintenance_updates and maintenance_replace.
  t.push_back(async("maintenance", "maintenance_migrate", {I::lifecycle, I::application},
                    {integer("source"), integer("destination"), texts("projects")}, maintenance_migrate_command));
  t.push_back(async("maintenance", "maintenance_uninstall", {I::lifecycle, I::application},
                    {integer("id"), boolean("confirmedClosed")}, maintenance_uninstall_command));
  // Takes a text id, unlike the integer of maintenance_uninstall. Both confirmations are required
  // whatever the action, so a `restore` call has to send `confirmedPermanent` as well, even if it
  // is false.
  t.push_back(async("maintenance", "maintenance_removal", {I::lifecycle, I::application},
                    {text("id"), choice("action", kRemovalActionSpec), boolean("confirmedClosed"),
                     boolean("confirmedPermanent")},
                    maintenance_removal_command));
  t.push_back(async("maintenance", "maintenance_recover", {I::lifecycle, I::application}, {},
                    maintenance_recover_command));
  t.push_back(async("maintenance", "download_enqueue", {I::lifecycle, I::application},
                    {record("request", kDownloadRequest), text("expectedSha256")}, download_enqueue_command));
  t.push_back(async("maintenance", "download_run", {I::app, I::lifecycle, I::application},
                    {opt_text("id"), progress()}, download_run_command));
  // The one download row without I::lifecycle. It opens no operation of its own through the
  // frames, so no refusal from open_operation comes before the cancel.
  t.push_back(async("maintenance", "download_cancel", {I::application}, {text("id")}, download_cancel_command));
  t.push_back(async("maintenance", "download_retry", {I::lifecycle, I::application}, {text("id")},
                    download_retry_command));
  t.push_back(async("maintenance", "download_recover", {I::lifecycle, I::application}, {},
                    download_recover_command));
  t.push_back(async("maintenance", "cache_policy", {I::lifecycle, I::application}, {record("action", kCacheAction)},
                    cache_policy_command));
  return t;
}

}  // namespace

// Enumerations owned elsewhere read by their owners' one spelling table.
const EnumSpec kThemeSpec{"Theme", storage::kThemeSpellings};
// build_table uses these specs above their definitions, but takes only their addresses, which are
// valid at any time. Their contents are needed once an argument is read against them, so they must
// be constructed by then.
const EnumSpec kToolSpec{"Tool", core::engine::kToolWords};
const EnumSpec kPackageOperationSpec{"PackageOperation", kPackageOperationNames};
const EnumSpec kContentKindSpec{"ContentKind", distribution::JsonEnum<distribution::ContentKind>::spellings};
const EnumSpec kChannelSpec{"Channel", distribution::JsonEnum<distribution::Channel>::spellings};
const EnumSpec kRemovalActionSpec{"RemovalAction", kRemovalActionNames};

// For `engine_list` this gives: The command `engine_list` is not available in this build yet.
std::string command_not_built_text(std::string_view name) {
  return fmt::format("The command `{}` is not available in this build yet", name);
}

// Uses the two-argument constructor, so the page sees the code of an internal error but no warning
// is logged, unlike a module error classified with that same code.
CommandReply command_not_built(CommandCall& call) {
  return CommandError{core::error_code_name(core::ErrorCode::internal), command_not_built_text(call.name)};
}

// Ignores the call because its row declares no states and no arguments; the status comes from
// current_update_status(). It can thus answer before any shared state is registered.
CommandReply update_status_inline(CommandCall&) { return update_status_to_json(current_update_status()); }

// The function-local static is built once, on the first call, and the language makes that first
// call thread-safe. The vector is const and lives until the program exits, so the span and
// pointers to its rows stay valid for callers that keep them.
std::span<const CommandSpec> command_table() {
  static const std::vector<CommandSpec> table = build_table();
  return table;
}

}  // namespace zoq::desktop
