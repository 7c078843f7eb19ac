#include "commands/content_commands.hpp"

#include <optional>
#include <utility>

#include "commands/command_error.hpp"
#include "commands/distribution_records.hpp"
#include "commands/release_commands.hpp"
#include "commands/repository_resolution.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/project/content_acquisition.hpp"
#include "zoq/core/project/content_catalog.hpp"
#include "zoq/core/project/project_from_content.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/plugin/content_package.hpp"

namespace zoq::desktop {
namespace {

namespace project = core::project;

inline constexpr std::string_view kBothRepositoryPartsText =
    "Provide both the package repository and its provisioned trust root";

distribution::ContentKind kind_of(const CommandCall& call) {
  return static_cast<distribution::ContentKind>(call.args.choice("kind").index);
}

std::string installed_content_json(const project::AcquiredContent& acquired) {
  return R"({"digest":")" + acquired.digest + R"(","package":)" +
         distribution::serialize_content_package(acquired.package) + "}";
}

CommandReply acquire_from(CommandCall& call, const core::TrustedRepository& repository) {
  // On the command worker, as the other repository commands run; the library
  // hands the payload install to the blocking pool.
  const auto acquired = ZOQ_TRY(project::acquire_content_package(call.application->paths, repository, kind_of(call),
                                                                 call.args.text("id"), call.args.text("version")));
  return CommandReply::json_text(installed_content_json(acquired));
}

CommandReply create_with(CommandCall& call, const core::TrustedRepository* repository) {
  const auto created = ZOQ_TRY(project::create_project_from_content(*call.application, call.args.integer("installation"),
                                                                    call.args.path("destination").native(),
                                                                    call.args.text("digest"), repository));
  return storage::to_json(created);
}

}  // namespace

CommandReply content_catalog_command(CommandCall& call) {
  const auto entries = ZOQ_TRY(project::build_content_catalog(*call.application, call.args.integer("installation"),
                                                              kind_of(call)));
  nlohmann::ordered_json answer = nlohmann::ordered_json::array();
  for (const auto& entry : entries) answer.push_back(project::to_json(entry));
  return answer;
}

CommandReply acquire_content_command(CommandCall& call) {
  return with_operation(call, kInstallReferenceProjectLabel, [&]() -> CommandReply {
    auto opened = ZOQ_TRY(core::require_trusted_repository(*call.application, call.application->https_client));
    return acquire_from(call, opened.first);
  });
}

CommandReply install_content_command(CommandCall& call) {
  const core::TrustedRepository repository = ZOQ_TRY(open_named_repository(call));
  return acquire_from(call, repository);
}

CommandReply create_reference_project_command(CommandCall& call) {
  return with_operation(call, kCreateProjectLabel, [&]() -> CommandReply {
    if (!call.args.boolean("online")) return create_with(call, nullptr);
    auto opened = ZOQ_TRY(core::require_trusted_repository(*call.application, call.application->https_client));
    return create_with(call, &opened.first);
  });
}

CommandReply create_from_content_command(CommandCall& call) {
  const auto source = call.args.optional_record("repository");
  const auto trusted_root = call.args.optional_path("trustedRoot");
  if (!source && !trusted_root) return create_with(call, nullptr);
  if (!source || !trusted_root) return distribution_command_error(std::string(kBothRepositoryPartsText));
  auto read = read_repository_source(*source);
  if (!read) return CommandError(core::error_code_name(core::ErrorCode::internal), read.error());
  const core::TrustedRepository repository =
      ZOQ_TRY(resolve_repository_for_command(*call.application, *trusted_root, *read));
  return create_with(call, &repository);
}

}  // namespace zoq::desktop
