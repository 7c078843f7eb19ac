/*
 * Reads, replaces or clears the single saved repository choice. Saving moves between threads: the
 * worker parses the record, the blocking pool fixes the paths and opens the repository, and a
 * worker then writes the database and answers. The text that is stored is the same string that is
 * returned, so the page sees what was saved.
 */
#include "commands/repository_preference_commands.hpp"

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "zoq/base/canonical_path.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/storage/settings_queries.hpp"

namespace zoq::desktop {
namespace {

namespace repository = distribution::repository;
using core::ProjectError;

// The field writer's error is wrapped twice to become a ProjectError, the error type the other
// steps here share.
std::expected<std::string, ProjectError> saved_text(const core::SavedRepository& saved) {
  auto text = repository::repository_preferences_fields(saved);
  if (!text) return std::unexpected(ProjectError(distribution::DistributionError(std::move(text).error())));
  return std::move(*text);
}

// Returning native() as a std::string compiles only where native paths are narrow, as on Linux and
// macOS.
std::expected<std::string, ProjectError> canonical_text(const std::filesystem::path& path) {
  auto canonical = canonicalize(path);
  if (!canonical) return std::unexpected(ProjectError(std::move(canonical).error()));
  return canonical->native();
}

// Lifts a storage error to ProjectError, so that a write can be used with ZOQ_TRY like the other
// steps.
std::expected<void, ProjectError> written(std::expected<void, core::StorageError> result) {
  if (!result) return std::unexpected(ProjectError(std::move(result).error()));
  return {};
}

}  // namespace

CommandReply repository_preferences_command(CommandCall& call) {
  const auto saved = ZOQ_TRY(core::load_repository_preferences(*call.application));
  // No saved choice is a normal state and answers as null, not as an error.
  if (!saved) return CommandReply::null();
  auto text = ZOQ_TRY(saved_text(*saved));
  return CommandReply::json_text(std::move(text));
}

CommandReply set_repository_preferences_command(CommandCall& call) {
  const auto record = call.args.optional_record("preferences");
  // A missing record means clear the choice. That is one database write with nothing to open, so
  // it is done and answered here without a deferred task.
  if (!record) {
    ZOQ_TRY(written(storage::storage_write_distribution_preferences(call.application->pool, std::nullopt)));
    return CommandReply::null();
  }
  auto preferences = read_repository_preferences(*record);
  if (!preferences) return ShellFailure{preferences.error()};  // the table's check has read it already

  // Canonical paths and the open read files and the network, and opening
  // runs every check of the repository: on the blocking pool, whose task
  // closes the repository's provider.lock before the database is written.
  then_after_blocking(
      call.answer,
      [application = call.application, preferences = std::move(*preferences)]()
          -> std::expected<core::SavedRepository, ProjectError> {
        auto trusted_root = ZOQ_TRY(canonical_text(preferences.trusted_root));
        core::SavedRepository saved{preferences.source, std::move(trusted_root), preferences.channel, {}};
        // Only a local location is a path. An HTTPS location is kept as given, because
        // names_saved_repository later compares it byte for byte.
        if (saved.source.kind == core::RepositorySource::Kind::Local)
          saved.source.location = ZOQ_TRY(canonical_text(saved.source.location));
        // The open uses the canonical values already placed in `saved`, so the place that is
        // verified is the place that gets stored.
        const auto opened = ZOQ_TRY(core::open_trusted_repository(application->paths, saved.source,
                                                                  saved.trusted_root, application->https_client));
        // Taken from the repository just opened, so the stored identity belongs to a root that
        // passed the open.
        saved.root_identity = opened.identity();
        return saved;
      },
      [application = call.application](auto outcome) -> CommandReply {
        const core::SavedRepository saved = ZOQ_TRY(joined(std::move(outcome)));
        std::string text = ZOQ_TRY(saved_text(saved));
        ZOQ_TRY(written(storage::storage_write_distribution_preferences(application->pool, text)));
        return CommandReply::json_text(std::move(text));
      });
  return CommandReply::deferred();
}

}  // namespace zoq::desktop
