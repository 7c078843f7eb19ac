// The migration files as compiled into the program (generated source).
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zoq::storage::detail {

struct EmbeddedMigrationText {
  std::int64_t version;
  std::string_view description;
  std::string_view sql;
};

// In ascending version order.
const std::vector<EmbeddedMigrationText>& embedded_migration_texts();

}  // namespace zoq::storage::detail
