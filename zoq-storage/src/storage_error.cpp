/*
 * Formats storage errors for users and for logs and exposes the underlying error. The methods
 * choose by the variant's index, so reordering its alternatives would change the meaning of each
 * case.
 */
#include "zoq/storage/storage_error.hpp"

namespace zoq::storage {

std::string DatabaseError::debug() const { return "Database(" + debug_quote(text_) + ")"; }
std::string MigrationError::debug() const { return "Migration(" + debug_quote(text_) + ")"; }

std::string StorageError::display() const {
  switch (value_.index()) {
    case 0: return "database operation failed: " + std::get<0>(value_).display();
    case 1: return "database migration failed: " + std::get<1>(value_).display();
    default: return "invalid persisted theme: " + std::get<2>(value_).text;
  }
}

// The inner error adds its own label, so a database error reads Database(Database(...)).
std::string StorageError::debug() const {
  switch (value_.index()) {
    case 0: return "Database(" + std::get<0>(value_).debug() + ")";
    case 1: return "Migration(" + std::get<1>(value_).debug() + ")";
    default: return "InvalidTheme(" + debug_quote(std::get<2>(value_).text) + ")";
  }
}

// The pointer refers into this object and is valid only as long as it lives. An invalid theme has
// no underlying error.
const ErrorSource* StorageError::cause() const {
  if (value_.index() == 0) return &std::get<0>(value_);
  if (value_.index() == 1) return &std::get<1>(value_);
  return nullptr;
}

}  // namespace zoq::storage
