// The central directory of a ZIP archive as its bytes say, read by the
// project's own scanner: the end records (ZIP64 included), every central
// record with its raw name, and for each the byte range from its local
// header to the end of its compressed data.
//
// Extraction needs what the ZIP library hides: the local-header offsets, the
// raw name bytes (a library name stops at an embedded NUL and is converted
// from CP437) and the number of records against the distinct names. The
// scanner trusts nothing: every length is checked against the archive's size
// and every offset sum against overflow, so a hostile archive costs at most
// one read of its central directory.
//
// Pure over the reader it is given; one scan belongs to one thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "zoq/base/io_error.hpp"
#include "zoq/distribution/distribution_error.hpp"

namespace zoq::distribution {

struct ZipRecord {
  std::string name;                // raw bytes of the central record
  std::uint16_t made_by = 0;       // "version made by": host in the high byte
  std::uint16_t flags = 0;         // general purpose bits (bit 0 encrypted, bit 3 data descriptor)
  std::uint16_t method = 0;
  std::uint32_t crc32 = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint32_t external_attributes = 0;
  std::uint64_t local_offset = 0;  // start of the local header
  std::uint64_t data_end = 0;      // one past the compressed data
};

struct ZipDirectory {
  std::uint64_t central_directory_offset = 0;
  std::vector<ZipRecord> records;  // in central-directory order
  std::size_t distinct_names = 0;
};

// Reads up to buffer.size() bytes at an offset; fewer only at the end.
using ZipReadAt = std::function<std::expected<std::size_t, IoError>(std::span<char>, std::uint64_t)>;

// Scans an archive of `size` bytes. Errors: Zip for every structural fault
// (no end record, a record or name past its bounds, a count that disagrees,
// an offset sum that overflows); Io for a failed read.
std::expected<ZipDirectory, DistributionError> scan_zip_directory(std::uint64_t size, const ZipReadAt& read_at);

// The strict coverage rule: the ranges, taken in offset order, must cover
// every byte from 0 to the central directory, except one data descriptor
// after an entry whose bit 3 is set. Bytes no record accounts for are a local
// header missing from the central directory: Zip "Zip archive inconsistent".
// Expects ranges that do not overlap (the caller's earlier check).
std::expected<void, DistributionError> check_zip_coverage(const ZipDirectory& directory);

// The Unix type bits (mask 0xF000) an entry's attributes state, or 0 when it
// states none: DOS and NTFS hosts from the directory attribute, other hosts
// from the upper 16 bits.
std::uint32_t zip_entry_type_bits(const ZipRecord& record);

// The ZIP library's own text for one of its error codes.
std::string zip_error_text(int code);

}  // namespace zoq::distribution
