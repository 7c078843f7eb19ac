/*
 * Renders a TransportError in two forms: a readable message with the cause appended after a colon
 * when there is one, and a debug form that quotes the URL and writes a missing cause as None.
 */
#include "zoq/distribution/tuf/transport.hpp"

#include "zoq/base/error_source.hpp"

namespace zoq::distribution::tuf {

std::string TransportError::display() const {
  std::string text;
  switch (kind_) {
    case TransportErrorKind::UnsupportedScheme: text = "unsupported URL scheme: " + url_; break;
    case TransportErrorKind::FileNotFound: text = "file not found: " + url_; break;
    case TransportErrorKind::Other: text = "failed to fetch " + url_; break;
  }
  if (cause_) text += ": " + *cause_;
  return text;
}

std::string TransportError::debug() const {
  // Indexed by the numeric value of kind_, so the order must follow the enumerator values.
  static constexpr const char* kinds[] = {"UnsupportedScheme", "FileNotFound", "Other"};
  std::string text = std::string("TransportError { kind: ") + kinds[static_cast<int>(kind_)] + ", url: " + debug_quote(url_);
  text += ", cause: " + (cause_ ? "Some(" + debug_quote(*cause_) + ")" : std::string("None")) + " }";
  return text;
}

}  // namespace zoq::distribution::tuf
