// The self-update state and its JSON forms.
//
// This build carries no publisher endpoint or key (they would be CMake cache
// variables), so the self-update reports itself disabled and both update
// commands refuse with the reason after their guards.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "zoq/base/poisonable.hpp"

namespace zoq::desktop {

inline constexpr const char* kUpdateDisabledReason = "No publisher update endpoint and key were provisioned in this build.";
inline constexpr const char* kUpdateConfirmationRequired = "Explicit application update confirmation required";
inline constexpr const char* kUpdateVerificationFailed =
    "Signature/version verification or native installer handoff failed";

struct UpdateStatus {
  bool enabled;
  std::string current_version;
  std::optional<std::string> reason;
};

struct PendingUpdate {
  std::string version;
};

struct UpdateProgress {
  std::string phase;  // "download" or "verify_and_install"
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

// The shared slot of the pending update (empty in this build).
class UpdateState {
 public:
  UpdateState() : slot_(std::make_shared<Poisonable<std::optional<PendingUpdate>>>()) {}
  // Empties the slot, as every check does first.
  std::expected<void, Poisoned> clear() const {
    return slot_->lock([](std::optional<PendingUpdate>& slot) { slot.reset(); });
  }

 private:
  std::shared_ptr<Poisonable<std::optional<PendingUpdate>>> slot_;
};

// Whether this build can update itself (endpoint and key given at build time).
bool self_update_configured();
UpdateStatus current_update_status();
nlohmann::ordered_json update_status_to_json(const UpdateStatus& status);
nlohmann::ordered_json update_announcement_to_json(const std::optional<std::string>& version);
nlohmann::ordered_json update_progress_to_json(const UpdateProgress& progress);

}  // namespace zoq::desktop
