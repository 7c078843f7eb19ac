// The self-update state and its JSON forms.
//
// UpdateState holds the build's publisher (none in a build without endpoint
// and key: both update commands then refuse with the reason after their
// guards), the installer the verified package goes to, and the one slot of
// the pending update that a check found. The slot's lock is taken only for
// short sections, never across a network wait.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "updater/publisher_config.hpp"
#include "updater/update_installer.hpp"
#include "zoq/base/poisonable.hpp"

namespace zoq::desktop {

inline constexpr const char* kUpdateDisabledReason = "No publisher update endpoint and key were provisioned in this build.";
inline constexpr const char* kUpdateConfirmationRequired = "Explicit application update confirmation required";
inline constexpr const char* kUpdateVerificationFailed =
    "Signature/version verification or native installer handoff failed";
inline constexpr const char* kUpdateNotPending = "The requested Launcher version is not the pending update; check again";

struct UpdateStatus {
  bool enabled;
  std::string current_version;
  std::optional<std::string> reason;
};

// What a check found: the announced version, where its package is and the
// publisher's signature over that version and the package's digest.
struct PendingUpdate {
  std::string version;
  std::string package_url;
  std::vector<std::uint8_t> signature;
};

struct UpdateProgress {
  std::string phase;  // "download" or "verify_and_install"
  std::uint64_t received;
  std::optional<std::uint64_t> total;
};

class UpdateState {
 public:
  explicit UpdateState(std::optional<PublisherConfig> publisher = provisioned_publisher(),
                       std::shared_ptr<UpdateInstaller> installer = nullptr)
      : publisher_(std::move(publisher)),
        installer_(std::move(installer)),
        slot_(std::make_shared<Poisonable<std::optional<PendingUpdate>>>()) {}

  const std::optional<PublisherConfig>& publisher() const { return publisher_; }
  const std::shared_ptr<UpdateInstaller>& installer() const { return installer_; }

  // Empties the slot, as every check does first.
  std::expected<void, Poisoned> clear() const {
    return slot_->lock([](std::optional<PendingUpdate>& slot) { slot.reset(); });
  }
  std::expected<void, Poisoned> store(PendingUpdate update) const {
    return slot_->lock([&](std::optional<PendingUpdate>& slot) { slot = std::move(update); });
  }
  // Takes the pending update only when it is `version`; otherwise leaves the
  // slot as it is and gives none.
  std::expected<std::optional<PendingUpdate>, Poisoned> take_if(std::string_view version) const {
    return slot_->lock([&](std::optional<PendingUpdate>& slot) {
      std::optional<PendingUpdate> taken;
      if (slot && slot->version == version) taken.swap(slot);
      return taken;
    });
  }
  std::expected<std::optional<std::string>, Poisoned> pending_version() const {
    return slot_->lock([](std::optional<PendingUpdate>& slot) {
      return slot ? std::optional<std::string>(slot->version) : std::nullopt;
    });
  }

 private:
  std::optional<PublisherConfig> publisher_;
  std::shared_ptr<UpdateInstaller> installer_;
  std::shared_ptr<Poisonable<std::optional<PendingUpdate>>> slot_;
};

// The build's status: enabled exactly when it was given endpoint and key.
UpdateStatus current_update_status();
nlohmann::ordered_json update_status_to_json(const UpdateStatus& status);
nlohmann::ordered_json update_announcement_to_json(const std::optional<std::string>& version);
nlohmann::ordered_json update_progress_to_json(const UpdateProgress& progress);

}  // namespace zoq::desktop
