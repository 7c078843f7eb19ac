/*
 * Lists, installs and instantiates content by chaining steps that outlive the handler. A body
 * picks an opener, from the saved repository or from the call's own arguments, and hands it to
 * open_repository_then or its blocking variant together with the step that needs the repository.
 * Installing goes through acquire_from and creating through create_with, which also runs without a
 * repository. What later steps need is captured up front, because the CommandCall is gone by then.
 */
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
#include "zoq/distribution/content/content_package.hpp"

namespace zoq::desktop {
namespace {

namespace project = core::project;

inline constexpr std::string_view kBothRepositoryPartsText =
    "Provide both the package repository and its provisioned trust root";

// Casts the position of the chosen name straight to the enumerator, so the names in the argument's
// EnumSpec must stand in the same order as the values of ContentKind.
distribution::ContentKind kind_of(const CommandCall& call) {
  return static_cast<distribution::ContentKind>(call.args.choice("kind").index);
}

// Splices the already serialized package in as raw JSON instead of parsing it again. The digest is
// inserted unescaped, so it must hold no character that JSON escapes.
std::string installed_content_json(const project::AcquiredContent& acquired) {
  return R"({"digest":")" + acquired.digest + R"(","package":)" +
         distribution::serialize_content_package(acquired.package) + "}";
}

// After the repository is open, the signed read, the transfer and the
// install are one blocking-pool task.
CommandReply acquire_from(CommandCall& call, auto opener) {
  return open_repository_then_blocking(
      call, std::move(opener),
      [application = call.application, kind = kind_of(call), id = call.args.text("id"),
       version = call.args.text("version")](const core::TrustedRepository& repository) {
        return project::acquire_content_package(application->paths, repository, kind, id, version);
      },
      [](const project::AcquiredContent& acquired) -> CommandReply {
        return CommandReply::json_text(installed_content_json(acquired));
      });
}

// Owned values read from the call before it ends; the shared pointer keeps the application state
// alive across the later steps.
struct CreationArgs {
  std::shared_ptr<core::ApplicationState> application;
  std::int64_t installation;
  std::string destination;
  std::string digest;
};

CreationArgs creation_args(const CommandCall& call) {
  return {call.application, call.args.integer("installation"), call.args.path("destination").native(),
          call.args.text("digest")};
}

// Starts the creation, which answers the call when the archive tool has ended
// and the project is registered; no worker waits for the tool meanwhile.
CommandReply create_with(const DeferredAnswer& answer, CreationArgs args, SharedRepository repository) {
  // Bound before args.application is moved into the callback below. The reference stays valid
  // because the callback's keep then owns the same state.
  const core::ApplicationState& application = *args.application;
  project::start_project_from_content(
      application, args.installation, std::move(args.destination), std::move(args.digest), std::move(repository),
      answer.workers(),
      [answer, keep = std::move(args.application)](std::expected<storage::ProjectRecord, core::ProjectError> created) {
        // finish_with turns an exception thrown while the record is built into a failure answer,
        // and ZOQ_TRY leaves the inner lambda early with the creation's error as the reply.
        answer.finish_with([&]() -> CommandReply {
          const storage::ProjectRecord record = ZOQ_TRY(std::move(created));
          return storage::to_json(record);
        });
      });
  return CommandReply::deferred();
}

CommandReply create_opened(CommandCall& call, auto opener) {
  // The arguments are read now: the call ends before the repository is open.
  return open_repository_then(call, std::move(opener),
                              [answer = call.answer, args = creation_args(call)](auto opened) {
                                // create_with returns a deferred reply, which DeferredAnswer
                                // ignores when finished with it, so the answer stays open for the
                                // creation's callback.
                                return create_with(answer, args, repository_of(std::move(opened)));
                              });
}

}  // namespace

CommandReply content_catalog_command(CommandCall& call) {
  return open_repository_then_blocking(
      call, saved_repository_opener(call),
      [application = call.application, installation = call.args.integer("installation"),
       kind = kind_of(call)](const core::TrustedRepository& repository) {
        return project::build_content_catalog(*application, repository, installation, kind);
      },
      [](const std::vector<project::ContentCatalogEntry>& entries) -> CommandReply {
        // Starts as an explicit array so that an empty catalog is answered as [] and not as null.
        nlohmann::ordered_json answer = nlohmann::ordered_json::array();
        for (const auto& entry : entries) answer.push_back(project::to_json(entry));
        return answer;
      });
}

CommandReply acquire_content_command(CommandCall& call) {
  return with_deferred_operation(call, kInstallReferenceProjectLabel,
                                 [&]() -> CommandReply { return acquire_from(call, saved_repository_opener(call)); });
}

CommandReply install_content_command(CommandCall& call) {
  // The repository arguments are checked first; if they give no opener, the call ends here with
  // that error and nothing is opened.
  auto opener = ZOQ_TRY(named_repository_opener(call));
  return acquire_from(call, std::move(opener));
}

CommandReply create_reference_project_command(CommandCall& call) {
  return with_deferred_operation(call, kCreateProjectLabel, [&]() -> CommandReply {
    // Offline creation passes a null repository and starts at once, without the opening step.
    if (!call.args.boolean("online")) return create_with(call.answer, creation_args(call), nullptr);
    return create_opened(call, saved_repository_opener(call));
  });
}

CommandReply create_from_content_command(CommandCall& call) {
  const auto source = call.args.optional_record("repository");
  const auto trusted_root = call.args.optional_path("trustedRoot");
  // The two parts go together: neither means creation without a repository, both mean opening that
  // one, and a source without a root, or a root without a source, is refused before anything
  // starts.
  if (!source && !trusted_root) return create_with(call.answer, creation_args(call), nullptr);
  if (!source || !trusted_root) return distribution_command_error(std::string(kBothRepositoryPartsText));
  auto read = read_repository_source(*source);
  if (!read) return CommandError(core::error_code_name(core::ErrorCode::internal), read.error());
  // The opener owns its copies of the root and the parsed source, so it does not depend on the
  // call's arguments still existing.
  return create_opened(call, [application = call.application, root = *trusted_root, read = std::move(*read)] {
    return resolve_repository_for_command(*application, root, read);
  });
}

}  // namespace zoq::desktop
