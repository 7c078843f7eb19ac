#include "commands/release_commands.hpp"

#include <optional>

#include "commands/command_error.hpp"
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

distribution::Channel channel_of(const CommandCall& call) {
  return static_cast<distribution::Channel>(call.args.choice("channel").index);
}

std::expected<repository::VerifiedRelease, CommandError> read_release(const CommandCall& call) {
  std::optional<core::TrustedRepository> opened(ZOQ_TRY(open_named_repository(call)));
  auto release = repository::read_verified_release(*opened, channel_of(call), call.args.text("release"));
  opened.reset();
  if (!release) return std::unexpected(CommandError(std::move(release).error()));
  return std::move(*release);
}

}  // namespace

std::expected<core::TrustedRepository, CommandError> open_named_repository(const CommandCall& call) {
  auto source = read_repository_source(call.args.record("repository"));
  if (!source) return std::unexpected(CommandError(core::error_code_name(core::ErrorCode::internal), source.error()));
  auto opened = resolve_repository_for_command(*call.application, call.args.path("trustedRoot"), *source);
  if (!opened) return std::unexpected(CommandError(std::move(opened).error()));
  return std::move(*opened);
}

std::expected<RepositoryOpener, CommandError> named_repository_opener(const CommandCall& call) {
  auto source = read_repository_source(call.args.record("repository"));
  if (!source) return std::unexpected(CommandError(core::error_code_name(core::ErrorCode::internal), source.error()));
  return RepositoryOpener([application = call.application, root = call.args.path("trustedRoot"),
                           source = std::move(*source)] {
    return resolve_repository_for_command(*application, root, source);
  });
}

CommandReply distribution_catalog_command(CommandCall& call) {
  std::optional<core::TrustedRepository> opened(ZOQ_TRY(open_named_repository(call)));
  auto catalog = repository::read_channel_catalog(*opened, channel_of(call));
  opened.reset();
  return CommandReply::json_text(distribution::serialize_catalog(ZOQ_TRY(std::move(catalog))));
}

CommandReply distribution_release_command(CommandCall& call) {
  std::optional<core::TrustedRepository> opened(ZOQ_TRY(open_named_repository(call)));
  auto release = repository::read_verified_release(*opened, channel_of(call), call.args.text("release"));
  if (!release) return CommandError(std::move(release).error());
  auto profiles = core::describe_release_profiles(*opened, release->manifest, call.application->paths.data);
  // The trust root's provider.lock is released before the answer is written.
  opened.reset();
  if (!profiles) return project_error_to_command_error(std::move(profiles).error());
  std::string answer = R"({"manifest":)" + distribution::serialize_release_manifest(release->manifest) +
                       R"(,"sha256":")" + release->target.sha256 + R"(","profiles":[)";
  for (std::size_t i = 0; i < profiles->size(); ++i) {
    if (i > 0) answer += ',';
    answer += core::profile_plan_to_json((*profiles)[i]);
  }
  return CommandReply::json_text(answer + "]}");
}

CommandReply distribution_plan_command(CommandCall& call) {
  const repository::VerifiedRelease release = ZOQ_TRY(read_release(call));
  if (call.args.text("expectedSha256") != release.target.sha256)
    return distribution_command_error(std::string(kReleaseIdentityChangedText));
  const auto plan = ZOQ_TRY(distribution::plan_release_installation(release.manifest, call.args.text_list("components")));
  return CommandReply::json_text(distribution::serialize_distribution_plan(plan));
}

}  // namespace zoq::desktop
