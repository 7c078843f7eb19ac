// Fuzzes the ZIP central-directory scanner over archive bytes in memory:
// whatever it accepts has ranges that lie inside the archive and a record
// count within the bytes, and the coverage check runs on it without fault.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>

#include "zoq/distribution/archive/zip_directory.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zoq::distribution;
  const auto read_at = [&](std::span<char> buffer, std::uint64_t offset) -> std::expected<std::size_t, zoq::IoError> {
    if (offset >= size) return 0;
    const std::size_t n = std::min<std::size_t>(buffer.size(), size - offset);
    std::memcpy(buffer.data(), data + offset, n);
    return n;
  };
  const auto directory = scan_zip_directory(size, read_at);
  if (!directory) {
    (void)directory.error().display();
    return 0;
  }
  if (directory->central_directory_offset > size || directory->distinct_names > directory->records.size()) std::abort();
  for (const auto& record : directory->records) {
    if (record.local_offset + 30 > size || record.data_end < record.local_offset) std::abort();
    (void)zip_entry_type_bits(record);
  }
  (void)check_zip_coverage(*directory);
  return 0;
}
