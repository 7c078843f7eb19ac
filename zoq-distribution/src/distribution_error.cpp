/*
 * Gives an error its text forms and its underlying cause, according to which alternative it holds.
 * JSON, I/O and ZIP errors wrap another error, which supplies the text and is exposed as the
 * cause; the others carry a message of their own.
 */
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

// The view points into this error and must not outlive it. Wrapped errors give an empty view, so
// their text has to come from display().
std::string_view DistributionError::message() const {
  if (auto* v = std::get_if<Invalid>(&value_)) return v->message;
  if (auto* v = std::get_if<Trust>(&value_)) return v->message;
  if (auto* v = std::get_if<Integrity>(&value_)) return v->message;
  return {};
}

std::string DistributionError::display() const {
  // Each std::get below relies on kind() agreeing with the alternative held, and would throw
  // otherwise.
  switch (kind()) {
    case Kind::Invalid: return "invalid distribution metadata: " + std::get<Invalid>(value_).message;
    case Kind::Json: return "distribution JSON: " + std::get<JsonError>(value_).display();
    case Kind::Io: return "distribution I/O: " + std::get<IoError>(value_).display();
    case Kind::Trust: return "TUF verification failed: " + std::get<Trust>(value_).message;
    case Kind::Zip: return "ZIP archive: " + std::get<ZipError>(value_).display();
    case Kind::Integrity: return "target integrity check failed: " + std::get<Integrity>(value_).message;
  }
  return {};
}

std::string DistributionError::debug() const {
  switch (kind()) {
    case Kind::Invalid: return "Invalid(" + debug_quote(std::get<Invalid>(value_).message) + ")";
    case Kind::Json: return "Json(" + std::get<JsonError>(value_).debug() + ")";
    case Kind::Io: return "Io(" + std::get<IoError>(value_).debug() + ")";
    case Kind::Trust: return "Trust(" + debug_quote(std::get<Trust>(value_).message) + ")";
    case Kind::Zip: return "Zip(" + std::get<ZipError>(value_).debug() + ")";
    case Kind::Integrity: return "Integrity(" + debug_quote(std::get<Integrity>(value_).message) + ")";
  }
  return {};
}

// The pointer refers to the error stored inside this object, which keeps ownership.
const ErrorSource* DistributionError::cause() const {
  if (auto* v = std::get_if<JsonError>(&value_)) return v;
  if (auto* v = std::get_if<IoError>(&value_)) return v;
  if (auto* v = std::get_if<ZipError>(&value_)) return v;
  return nullptr;
}

}  // namespace zoq::distribution
