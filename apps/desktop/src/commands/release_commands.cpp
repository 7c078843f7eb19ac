/*
 * Answers read-only questions about a named repository's signed releases. Each command captures
 * its arguments and supplies just a read function; answer_after_reads opens the repository, runs
 * that function on it and sends the resulting JSON text. Errors from opening and from reading both
 * become a CommandError and travel back through the same continuation.
 */
#include "commands/release_commands.hpp"

#include <optional>

#include "commands/command_error.hpp"
#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/release_profiles/profile_description.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/repository/verified_release.hpp"

namespace zoq::desktop {
namespace {

namespace repository = distribution::repository;

// The index is cast straight to the enum, so the choice's names must keep the order of Channel's
// enumerators.
distribution::Channel channel_of(const CommandCall& call) {
  return static_cast<distribution::Channel>(call.args.choice("channel").index);
}

using Answer = std::expected<std::string, CommandError>;

// Opens the repository the call names and runs `read(repository)` (returning
// Answer) on the blocking pool, both reading the network, then answers the
// call on the command workers. The repository, and its root's provider.lock,
// is dropped on the pool as soon as the reads are done, before the answer is
// written. The call's arguments are read now: the call ends before the open.
template <class Read>
CommandReply answer_after_reads(CommandCall& call, Read read) {
  // Reading the repository record happens here on the worker, so a malformed one is answered at
  // once and no task is started.
  auto opener = ZOQ_TRY(named_repository_opener(call));
  then_after_blocking(
      call.answer,
      [opener = std::move(opener), read = std::move(read)]() -> Answer {
        // An optional, so that the repository can be destroyed at a chosen point and not only at
        // the end of the lambda.
        std::optional<core::TrustedRepository> opened;
        {
          // The inner scope ends the moved-from result before the reads begin, which leaves
          // `opened` as the one object to drop.
          auto open = opener();
          if (!open) return std::unexpected(CommandError(std::move(open).error()));
          opened.emplace(std::move(*open));
        }
        Answer answer = read(*opened);
        opened.reset();
        return answer;
      },
      [](std::expected<Answer, TaskFailure> outcome) -> CommandReply {
        const std::string text = ZOQ_TRY(joined(std::move(outcome)));
        return CommandReply::json_text(text);
      });
  return CommandReply::deferred();
}

}  // namespace

// Builds the opener without opening anything. The returned function owns the state pointer, the
// trust root and the parsed source, so it can run on another thread after the call has ended.
std::expected<RepositoryOpener, CommandError> named_repository_opener(const CommandCall& call) {
  auto source = read_repository_source(call.args.record("repository"));
  if (!source) return std::unexpected(CommandError(core::error_code_name(core::ErrorCode::internal), source.error()));
  return RepositoryOpener([application = call.application, root = call.args.path("trustedRoot"),
                           source = std::move(*source)] {
    return resolve_repository_for_command(*application, root, source);
  });
}

CommandReply distribution_catalog_command(CommandCall& call) {
  return answer_after_reads(call, [channel = channel_of(call)](const core::TrustedRepository& opened) -> Answer {
    const auto catalog = ZOQ_TRY(repository::read_channel_catalog(opened, channel));
    return distribution::serialize_catalog(catalog);
  });
}

CommandReply distribution_release_command(CommandCall& call) {
  return answer_after_reads(call, [channel = channel_of(call), name = call.args.text("release"),
                                   data = call.application->paths.data](const core::TrustedRepository& opened) -> Answer {
    const auto release = ZOQ_TRY(repository::read_verified_release(opened, channel, name));
    auto profiles = core::describe_release_profiles(opened, release.manifest, data);
    if (!profiles) return std::unexpected(project_error_to_command_error(std::move(profiles).error()));
    // The reply is joined from pieces that are already JSON, so the manifest goes in as an object
    // and not as a quoted string.
    std::string answer = R"({"manifest":)" + distribution::serialize_release_manifest(release.manifest) +
                         R"(,"sha256":")" + release.target.sha256 + R"(","profiles":[)";
    for (std::size_t i = 0; i < profiles->size(); ++i) {
      // The comma goes before every profile but the first: two profiles give [a,b], and none give
      // [].
      if (i > 0) answer += ',';
      answer += core::profile_plan_to_json((*profiles)[i]);
    }
    return answer + "]}";
  });
}

CommandReply distribution_plan_command(CommandCall& call) {
  return answer_after_reads(call, [channel = channel_of(call), name = call.args.text("release"),
                                   expected = call.args.text("expectedSha256"),
                                   components = call.args.text_list("components")](
                                      const core::TrustedRepository& opened) -> Answer {
    const auto release = ZOQ_TRY(repository::read_verified_release(opened, channel, name));
    // The release is read again by name, and the same name may by now lead to another manifest.
    // Comparing digests before planning means a plan is made only from the manifest the caller
    // expects. The comparison is exact, so a digest in another letter case counts as changed.
    if (expected != release.target.sha256)
      return std::unexpected(distribution_command_error(std::string(kReleaseIdentityChangedText)));
    // The component selection is checked against the manifest only here; a selection that cannot
    // be planned is returned as the error.
    const auto plan = ZOQ_TRY(distribution::plan_release_installation(release.manifest, components));
    return distribution::serialize_distribution_plan(plan);
  });
}

}  // namespace zoq::desktop
