// ErrorCode: the thirteen codes users and the page see, each with one fixed
// guidance sentence, and the classifier that maps any error of the system to
// its code.
//
// Classification follows each variant's wrapped value (never display texts,
// never the cause chain) to any depth. Types the classifier does not know
// (task failures, bare ZIP errors, text errors) are `internal`.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "zoq/base/error_source.hpp"
#include "zoq/base/io_error.hpp"
#include "zoq/base/json_error.hpp"
#include "zoq/core/application_error.hpp"
#include "zoq/core/module_errors.hpp"
#include "zoq/core/removal_error.hpp"

namespace zoq::core {

enum class ErrorCode {
  invalid_input,
  not_found,
  permission_denied,
  busy,
  cancelled,
  io,
  storage,
  metadata,
  trust,
  integrity,
  recovery_required,
  blocked,
  internal,
};

inline constexpr std::size_t kErrorCodeCount = 13;

// The code's JSON name, for example "recovery_required".
std::string_view error_code_name(ErrorCode code);
// The code's fixed guidance sentence.
std::string_view error_code_guidance(ErrorCode code);

struct ErrorDescriptor {
  ErrorCode code;
  std::string_view guidance;
};

// {"code":"...","guidance":"..."}, in that order.
std::string error_code_json(ErrorCode code);
std::string error_descriptor_json(const ErrorDescriptor& descriptor);

ErrorCode classify_io_error(const IoError& error);
ErrorCode classify_error(const IoError& error);
ErrorCode classify_error(const JsonError& error);
ErrorCode classify_error(const storage::StorageError& error);
ErrorCode classify_error(const distribution::DistributionError& error);
ErrorCode classify_error(const ApplicationError& error);
ErrorCode classify_error(const EngineError& error);
ErrorCode classify_error(const ProjectError& error);
ErrorCode classify_error(const InstallError& error);
ErrorCode classify_error(const MaintenanceError& error);
ErrorCode classify_error(const RemovalError& error);
ErrorCode classify_error(const DownloadJobError& error);
ErrorCode classify_error(const SupportError& error);

// Type-erased form: recognises the types above by run-time identity.
ErrorCode classify_error_source(const ErrorSource& error);

// Any other type is internal (an exact match here beats the conversions into
// the module errors above).
template <class E>
ErrorCode classify_error(const E& error) {
  if constexpr (std::is_same_v<E, ErrorSource>) {
    return classify_error_source(error);
  } else {
    return ErrorCode::internal;
  }
}

template <class E>
ErrorDescriptor describe_error(const E& error) {
  const ErrorCode code = classify_error(error);
  return {code, error_code_guidance(code)};
}

}  // namespace zoq::core
