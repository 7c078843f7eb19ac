#include "commands/package_store_commands.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/core/project/package_store_inspection.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/package_verification.hpp"
#include "zoq/distribution/store/store_pin.hpp"

namespace zoq::desktop {
namespace {

// Runs `work(store)` on the blocking pool over the store under the data
// directory; the pool's own failure and the store's are both answers.
template <class Work>
auto on_store(CommandCall& call, Work work)
    -> std::expected<typename std::invoke_result_t<Work, const distribution::PackageStore&>::value_type, CommandError> {
  using Result = std::invoke_result_t<Work, const distribution::PackageStore&>;
  auto outcome = run_blocking([data = call.application->paths.data, work = std::move(work)]() -> Result {
                   const auto store = ZOQ_TRY(distribution::open_package_store_at_data_dir(data));
                   return work(store);
                 }).get();
  if (!outcome) return std::unexpected(CommandError(std::move(outcome).error()));
  if (!*outcome) return std::unexpected(CommandError(std::move(*outcome).error()));
  if constexpr (std::is_void_v<typename Result::value_type>)
    return {};
  else
    return std::move(**outcome);
}

}  // namespace

CommandReply pin_package_command(CommandCall& call) {
  ZOQ_TRY(on_store(call, [digest = call.args.text("digest"), retain = call.args.boolean("retain")](
                             const distribution::PackageStore& store) {
    return distribution::store_set_pin(store, digest, retain);
  }));
  return CommandReply::null();
}

CommandReply maintain_packages_command(CommandCall& call) {
  // The inspection refuses any limit above 256; clamping keeps a huge
  // unsigned value from wrapping into its signed range.
  const auto limit = static_cast<std::int64_t>(std::min<std::uint64_t>(call.args.unsigned_integer("limit"), 257));
  const auto report = ZOQ_TRY(on_store(
      call, [application = call.application, digest = call.args.optional_text("digest"), apply = call.args.boolean("apply"),
             limit](const distribution::PackageStore& store) {
        return core::project::inspect_package_store(store, digest, apply, limit, application->pool,
                                                    application->paths.data);
      }));
  return CommandReply::json_text(core::project::package_store_report_to_json(report));
}

CommandReply verify_package_command(CommandCall& call) {
  return with_operation(call, kVerifyInstalledPackageLabel, [&]() -> CommandReply {
    ZOQ_TRY(on_store(call, [digest = call.args.text("digest")](const distribution::PackageStore& store) {
      return distribution::store_verify_package(store, digest);
    }));
    return CommandReply::null();
  });
}

}  // namespace zoq::desktop
