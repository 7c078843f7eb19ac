/*
 * Changes the archive cache's quota or trims the cache, then answers with the resulting usage as
 * JSON. The command decodes its action and resolves the data directory first, then hands the cache
 * work to a blocking task and returns a deferred reply. The task's continuation supplies the real
 * answer.
 */
#include "commands/cache_policy_command.hpp"

#include "commands/command_frame.hpp"
#include "commands/distribution_records.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/distribution/archive/cache_usage.hpp"

namespace zoq::desktop {
namespace {

std::expected<distribution::CacheUsage, distribution::DistributionError> apply(const std::filesystem::path& data_dir,
                                                                 const CacheAction& action) {
  const auto cache = ZOQ_TRY(distribution::open_archive_cache_under(data_dir));
  switch (action.kind) {
    case CacheAction::Kind::set_quota: return distribution::set_cache_quota(cache, action.bytes);
    case CacheAction::Kind::clear_quota: return distribution::set_cache_quota(cache, std::nullopt);
    case CacheAction::Kind::trim: return distribution::trim_archive_cache(cache, action.bytes);
  }
  // Reached when no case above matched: nothing is changed and the current usage is read.
  return distribution::read_cache_usage(cache);
}

}  // namespace

CommandReply cache_policy_command(CommandCall& call) {
  auto action = read_cache_action(call.args.record("action"));
  if (!action) return ShellFailure{action.error()};  // the table's check has read it already
  return with_deferred_operation(call, kChangeArchiveCacheLabel, [&]() -> CommandReply {
    const auto info = ZOQ_TRY(core::load_application_info(*call.application));
    // The path and action are captured by copy because the task can run after this function's
    // locals are gone.
    then_after_blocking(call.answer, [base = info.paths.data, action = *action] { return apply(base, action); },
                        [](auto done) -> CommandReply {
                          // Two results are nested here: the outer one from the blocking run, the
                          // inner one from `apply`. Each is unwrapped in turn.
                          auto applied = ZOQ_TRY(std::move(done));
                          const auto usage = ZOQ_TRY(std::move(applied));
                          return CommandReply::json_text(distribution::cache_usage_to_json(usage));
                        });
    return CommandReply::deferred();
  });
}

}  // namespace zoq::desktop
