/*
 * Sets or clears the pin of one stored package and answers null. The caller waits for the blocking
 * pool to finish, so the reply is complete on return.
 */
#include "commands/package_pin_command.hpp"

#include <string>

#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"
#include "zoq/core/application_info.hpp"
#include "zoq/core/application_state.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/distribution/store/store_pin.hpp"

namespace zoq::desktop {

CommandReply pin_package_command(CommandCall& call) {
  const auto info = ZOQ_TRY(core::load_application_info(*call.application));
  // The pool wraps the store's own outcome; both must be looked at.
  auto changed = ZOQ_TRY(run_blocking([data = info.paths.data, digest = call.args.text("digest"),
                        retain = call.args.boolean("retain")]() -> std::expected<void, distribution::DistributionError> {
            const auto store = ZOQ_TRY(distribution::open_package_store_at_data_dir(data));
            return distribution::store_set_pin(store, digest, retain);
          }).get());
  // The earlier check only unwrapped the pool's outcome. Without this one, a failure to open the
  // store or set the pin would still answer null.
  ZOQ_TRY(std::move(changed));
  return CommandReply::null();
}

}  // namespace zoq::desktop
