/*
 * Answers package store requests by opening the store and working on it in one closure on the
 * blocking pool, then shaping the reply on the command workers. The three commands share one
 * helper and differ in the work they hand it and in how they answer a success. Arguments are read
 * while the closures are built, not when they run, since the command has returned a deferred reply
 * by then.
 */
#include "commands/package_store_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "commands/command_frame.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/project/package_store_inspection.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/package_verification.hpp"
#include "zoq/distribution/store/store_pin.hpp"

namespace zoq::desktop {
namespace {

// Runs `work(store)` on the blocking pool over the store under the data
// directory, then answers with `then(value)` (returning a CommandReply) on
// the command workers; the pool's own failure and the store's are both
// answers.
template <class Work, class Then>
CommandReply on_store(CommandCall& call, Work work, Then then) {
  using Result = std::invoke_result_t<Work, const distribution::PackageStore&>;
  // The data directory and both callables go into the closures by value, because this function may
  // return before either runs.
  then_after_blocking(
      call.answer,
      [data = call.application->paths.data, work = std::move(work)]() -> Result {
        const auto store = ZOQ_TRY(distribution::open_package_store_at_data_dir(data));
        return work(store);
      },
      [then = std::move(then)](std::expected<Result, TaskFailure> outcome) mutable -> CommandReply {
        // The outer failure is the pool task's own, the inner one comes from opening the store or
        // from the work. The value is touched only after both checks.
        if (!outcome) return CommandError(std::move(outcome).error());
        if (!*outcome) return CommandError(std::move(*outcome).error());
        // A void result has nothing to move out, so `then` takes no argument. Pinning and
        // verification use this branch, the inspection the other.
        if constexpr (std::is_void_v<typename Result::value_type>)
          return then();
        else
          return then(std::move(**outcome));
      });
  return CommandReply::deferred();
}

}  // namespace

CommandReply pin_package_command(CommandCall& call) {
  return on_store(
      call,
      [digest = call.args.text("digest"), retain = call.args.boolean("retain")](const distribution::PackageStore& store) {
        return distribution::store_set_pin(store, digest, retain);
      },
      [] { return CommandReply::null(); });
}

// A limit of 100 passes unchanged, while 2^64 - 1 becomes 257, which is still refused instead of
// arriving as -1.
CommandReply maintain_packages_command(CommandCall& call) {
  // The inspection refuses any limit above 256; clamping keeps a huge
  // unsigned value from wrapping into its signed range.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(call.args.unsigned_integer("limit"), 257));
  return on_store(
      call,
      [application = call.application, digest = call.args.optional_text("digest"), apply = call.args.boolean("apply"),
       limit](const distribution::PackageStore& store) {
        return core::project::inspect_package_store(store, digest, apply, limit, application->pool,
                                                    application->paths.data);
      },
      [](const auto& report) { return CommandReply::json_text(core::project::package_store_report_to_json(report)); });
}

// Unlike pinning and inspection, this runs under a labelled operation. Null means the check
// returned no error.
CommandReply verify_package_command(CommandCall& call) {
  return with_deferred_operation(call, kVerifyInstalledPackageLabel, [&]() -> CommandReply {
    return on_store(
        call,
        [digest = call.args.text("digest")](const distribution::PackageStore& store) {
          return distribution::store_verify_package(store, digest);
        },
        [] { return CommandReply::null(); });
  });
}

}  // namespace zoq::desktop
