/*
 * Reduces the program's error types to a small set of ErrorCode values and supplies the name and
 * guidance text for each. Every classify_error overload handles one error type. Those holding a
 * variant go through classify_variant, which passes a wrapped error on to its own overload and
 * leaves the rest to a per-type rule, so a nested cause keeps its code through several layers.
 * classify_error_source is the entry point when only the base type is known.
 */
#include "zoq/core/error_code.hpp"

#include <array>

#include <nlohmann/json.hpp>

namespace zoq::core {

namespace {
struct CodeEntry {
  std::string_view name;
  std::string_view guidance;
};

// Indexed by the ErrorCode value, so the order must match the enum: value 3 reads busy. Surplus
// entries do not compile, but a missing one leaves an empty name and guidance at the end.
constexpr std::array<CodeEntry, kErrorCodeCount> kCodes{{
    {"invalid_input", "Review the input and operation requirements."},
    {"not_found", "Check that the selected item still exists."},
    {"permission_denied", "Check access permissions for the selected operation."},
    {"busy", "Finish competing operations and retry."},
    {"cancelled", "The operation was interrupted; review its state before retrying."},
    {"io", "Check local storage, access and available space."},
    {"storage", "Check the Launcher database and local storage."},
    {"metadata", "Review the release or persisted metadata."},
    {"trust", "Verify the publisher trust configuration and current signed metadata. Do not bypass verification."},
    {"integrity", "Verify the selected files or obtain a clean authenticated copy."},
    {"recovery_required", "Use the installation recovery workflow before retrying."},
    {"blocked", "Resolve the reported operation constraint before retrying."},
    {"internal", "Review local diagnostics and report the failure if it persists."},
}};

// Wrapped errors decide by their own rules; everything else is listed per variant.
template <class Variant, class Leaf>
ErrorCode classify_variant(const Variant& value, Leaf leaf) {
  // The code comes from whichever alternative the variant holds now.
  return std::visit(
      [&](const auto& alt) -> ErrorCode {
        using T = std::decay_t<decltype(alt)>;
        // The branch is chosen at compile time, so leaf is instantiated only for alternatives that
        // are not error sources. A leaf may therefore accept a single type, and a new plain
        // alternative it cannot take stops the build.
        if constexpr (std::is_base_of_v<ErrorSource, T>) {
          return classify_error(alt);
        } else {
          return leaf(alt);
        }
      },
      value);
}
}  // namespace

std::string_view error_code_name(ErrorCode code) { return kCodes[static_cast<std::size_t>(code)].name; }
std::string_view error_code_guidance(ErrorCode code) { return kCodes[static_cast<std::size_t>(code)].guidance; }

// Gives a JSON string with its quotes, not an object or the bare name.
std::string error_code_json(ErrorCode code) { return nlohmann::json(std::string(error_code_name(code))).dump(); }

std::string error_descriptor_json(const ErrorDescriptor& descriptor) {
  nlohmann::ordered_json j;
  j["code"] = error_code_name(descriptor.code);
  // Guidance is taken from the descriptor rather than looked up by code, so the two can differ
  // from the table above.
  j["guidance"] = descriptor.guidance;
  return j.dump();
}

// This mapping is shared by direct IoErrors and those inside a DistributionError, so the same
// failure gets the same code by either route.
ErrorCode classify_io_error(const IoError& error) {
  switch (error.kind()) {
    case IoErrorKind::NotFound: return ErrorCode::not_found;
    case IoErrorKind::PermissionDenied: return ErrorCode::permission_denied;
    case IoErrorKind::AlreadyExists: return ErrorCode::invalid_input;
    case IoErrorKind::InvalidInput: return ErrorCode::invalid_input;
    case IoErrorKind::WouldBlock: return ErrorCode::busy;
    case IoErrorKind::Interrupted: return ErrorCode::cancelled;
    case IoErrorKind::Other: return ErrorCode::io;
  }
  // Reached only for a kind outside the listed values. With no default label in the switch, a
  // compiler can warn when a new kind is not handled.
  return ErrorCode::io;
}

ErrorCode classify_error(const IoError& error) { return classify_io_error(error); }
ErrorCode classify_error(const JsonError&) { return ErrorCode::metadata; }
ErrorCode classify_error(const storage::StorageError&) { return ErrorCode::storage; }

ErrorCode classify_error(const distribution::DistributionError& error) {
  using Kind = distribution::DistributionError::Kind;
  switch (error.kind()) {
    case Kind::Invalid:
    case Kind::Json: return ErrorCode::metadata;
    // Looks through to the cause, so a file that could not be opened for lack of rights gives
    // permission_denied, not a general distribution code. std::get throws if the kind says Io but
    // the value holds something else.
    case Kind::Io: return classify_io_error(std::get<IoError>(error.value()));
    case Kind::Trust: return ErrorCode::trust;
    case Kind::Zip:
    case Kind::Integrity: return ErrorCode::integrity;
  }
  return ErrorCode::internal;
}

ErrorCode classify_error(const ApplicationError& error) {
  // The leaf takes only NoDirectories, so another plain alternative must be given a rule here
  // before this compiles.
  return classify_variant(error.value(), [](const ApplicationError::NoDirectories&) { return ErrorCode::not_found; });
}

ErrorCode classify_error(const EngineError& error) {
  return classify_variant(error.value(), [](const auto& alt) {
    using T = std::decay_t<decltype(alt)>;
    // The leaf accepts every type, so a new plain alternative compiles without notice and becomes
    // internal.
    return std::is_same_v<T, InvalidText> ? ErrorCode::invalid_input : ErrorCode::internal;
  });
}

ErrorCode classify_error(const ProjectError& error) {
  return classify_variant(error.value(), [](const auto& alt) {
    using T = std::decay_t<decltype(alt)>;
    return std::is_same_v<T, InvalidText> ? ErrorCode::invalid_input : ErrorCode::internal;
  });
}

ErrorCode classify_error(const InstallError& error) {
  return classify_variant(error.value(), [](const auto& alt) {
    using T = std::decay_t<decltype(alt)>;
    // Registration gets a code of its own because its guidance sends the user to the recovery
    // workflow before a retry, unlike the other plain alternatives.
    if constexpr (std::is_same_v<T, InstallError::Registration>) return ErrorCode::recovery_required;
    if constexpr (std::is_same_v<T, InstallError::Path>) return ErrorCode::invalid_input;
    return ErrorCode::internal;
  });
}

ErrorCode classify_error(const MaintenanceError& error) {
  return classify_variant(error.value(), [](const auto& alt) {
    using T = std::decay_t<decltype(alt)>;
    // Both cases share blocked, whose guidance asks for the constraint to be resolved first.
    // Wrapped errors never reach this test.
    if constexpr (std::is_same_v<T, MaintenanceError::NoJournal> || std::is_same_v<T, MaintenanceError::Identity>) {
      return ErrorCode::blocked;
    }
    return ErrorCode::internal;
  });
}

ErrorCode classify_error(const RemovalError& error) {
  return classify_variant(error.value(), [](const auto& alt) {
    using T = std::decay_t<decltype(alt)>;
    // Only Blocked has its own code; other plain alternatives fall to internal.
    return std::is_same_v<T, RemovalError::Blocked> ? ErrorCode::blocked : ErrorCode::internal;
  });
}

ErrorCode classify_error(const DownloadJobError& error) {
  // Wrapped causes keep their codes, so a storage failure inside a job still reports storage; only
  // plain text errors become invalid_input.
  return classify_variant(error.value(), [](const InvalidText&) { return ErrorCode::invalid_input; });
}

ErrorCode classify_error(const SupportError& error) {
  return classify_variant(error.value(), [](const SupportError::Worker&) { return ErrorCode::internal; });
}

// Overloads are picked by static type, so a base reference has to be tested against each concrete
// type in turn. The first match wins. A new error type needs a line here besides its overload, or
// it is reported as internal.
ErrorCode classify_error_source(const ErrorSource& error) {
  if (auto* e = dynamic_cast<const IoError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const JsonError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const storage::StorageError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const distribution::DistributionError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const ApplicationError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const EngineError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const ProjectError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const InstallError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const MaintenanceError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const RemovalError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const DownloadJobError*>(&error)) return classify_error(*e);
  if (auto* e = dynamic_cast<const SupportError*>(&error)) return classify_error(*e);
  return ErrorCode::internal;
}

}  // namespace zoq::core
