// The one way a command that names a repository explicitly opens it. Only the
// pair that names the saved repository and its saved trust root is held to
// the saved root identity; any other pair opens with the values passed. Local
// directories and trust root paths name the same place when their components
// are equal (separators doubled or trailing do not count, letter case does);
// HTTPS URLs only when they are equal byte for byte.
//
// Threading: the openers block (database, files, network); the opened
// repository holds its trust root's provider.lock until it is dropped.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <utility>

#include "commands/command_frame.hpp"
#include "zoq/base/test_point.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/project_error.hpp"
#include "zoq/core/repository/repository_access.hpp"

namespace zoq::desktop {

// Whether `source` with `trusted_root` names the saved choice.
bool names_saved_repository(const core::SavedRepository& saved, const core::RepositorySource& source,
                            const std::filesystem::path& trusted_root);

std::expected<core::TrustedRepository, core::ProjectError> resolve_repository_for_command(
    const core::ApplicationState& state, const std::filesystem::path& trusted_root,
    const core::RepositorySource& source);

// An opened repository's owner: the steps that read it keep a copy, so it
// lives as long as any of them runs, whoever answered the call.
using SharedRepository = std::shared_ptr<const core::TrustedRepository>;

inline SharedRepository repository_of(SharedRepository opened) { return opened; }
// The repository of an opened pair, sharing the pair's ownership.
inline SharedRepository repository_of(
    std::shared_ptr<const std::pair<core::TrustedRepository, distribution::Channel>> opened) {
  const core::TrustedRepository* repository = &opened->first;
  return SharedRepository(std::move(opened), repository);
}

// The opener of the repository the call names (`repository` and
// `trustedRoot`), the record read now, for open_repository_then.
using RepositoryOpener = std::function<std::expected<core::TrustedRepository, core::ProjectError>()>;
std::expected<RepositoryOpener, CommandError> named_repository_opener(const CommandCall& call);

// The opener of the saved repository, with its saved channel.
inline auto saved_repository_opener(const CommandCall& call) {
  return [application = call.application] {
    return core::require_trusted_repository(*application, application->https_client);
  };
}

// Reached on the command worker once the step after the open has returned
// (its deferred work may have answered already).
inline constexpr std::string_view kRepositoryStepReturnedPoint = "repository.step-returned";

// Runs `open()` (an opener above, returning std::expected<R, ProjectError>)
// on the blocking pool, since the TUF load reads the network while it holds
// the root's provider.lock, and then `next(opened)` (returning a
// CommandReply, or deferring again) on the command workers, `opened` being
// the only owner of the opened value (std::shared_ptr<const R>). Work that
// `next` defers reads it through a copy of that owner, never a reference:
// the call may have been answered already, so nothing else keeps it. Each
// step lets its copy go before it answers (a blocking task's captures end
// before its continuation runs), so provider.lock is free before the page
// hears the answer.
template <class Open, class Next>
CommandReply open_repository_then(CommandCall& call, Open&& open, Next&& next) {
  then_after_blocking(call.answer, std::forward<Open>(open),
                      [next = std::forward<Next>(next)](auto outcome) mutable -> CommandReply {
                        auto opened = ZOQ_TRY(joined(std::move(outcome)));
                        CommandReply reply = next(std::make_shared<const decltype(opened)>(std::move(opened)));
                        reach_test_point(kRepositoryStepReturnedPoint);
                        return reply;
                      });
  return CommandReply::deferred();
}

// open_repository_then for a command whose whole work after the open blocks
// (signed reads, transfers, files): `work(repository)` (returning
// std::expected<T, E>) runs as one blocking-pool task, so no command worker
// waits on the network, and `then(value)` (returning a CommandReply) answers
// on the command workers; an error of either step, or of the pool, answers
// as E's command error.
template <class Open, class Work, class Then>
CommandReply open_repository_then_blocking(CommandCall& call, Open&& open, Work&& work, Then&& then) {
  return open_repository_then(
      call, std::forward<Open>(open),
      [answer = call.answer, work = std::forward<Work>(work),
       then = std::forward<Then>(then)](auto opened) mutable -> CommandReply {
        then_after_blocking(
            answer,
            [work = std::move(work), repository = repository_of(std::move(opened))]() mutable {
              return work(*repository);
            },
            [then = std::move(then)](auto outcome) mutable -> CommandReply {
              auto value = ZOQ_TRY(joined(std::move(outcome)));
              return then(std::move(value));
            });
        return CommandReply::deferred();
      });
}

}  // namespace zoq::desktop
