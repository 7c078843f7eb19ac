/*
 * Reads the directory of a ZIP archive through a callback and rejects archives whose parts do not
 * fit together exactly. scan_zip_directory() locates the end record, walks the central directory
 * it names, then visits each local header to learn where that entry's data ends.
 * check_zip_coverage() uses those ends to require that entries fill the file from offset 0 to the
 * central directory, without overlaps or unexplained gaps. Numbers are little-endian, and offsets
 * taken from the archive are range-checked before they are read from.
 */
#include "zoq/distribution/archive/zip_directory.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "zoq/base/try.hpp"

namespace zoq::distribution {

namespace {

constexpr std::uint32_t kLocalSignature = 0x04034b50;
constexpr std::uint32_t kCentralSignature = 0x02014b50;
constexpr std::uint32_t kEndSignature = 0x06054b50;
constexpr std::uint32_t kZip64EndSignature = 0x06064b50;
constexpr std::uint32_t kZip64LocatorSignature = 0x07064b50;
constexpr std::uint64_t kEndSize = 22;
constexpr std::uint64_t kZip64LocatorSize = 20;
constexpr std::uint64_t kZip64EndSize = 56;
constexpr std::uint64_t kCentralSize = 46;
constexpr std::uint64_t kLocalSize = 30;
constexpr std::uint64_t kMaxComment = 0xFFFF;
// The largest data descriptor (signature and two ZIP64 sizes); smaller than
// any local header, so no hidden entry fits in the gap it leaves.
constexpr std::uint64_t kMaxDataDescriptor = 24;
constexpr std::size_t kWindow = 256 * 1024;

// Each byte becomes unsigned before it is combined, since a negative char would spread its sign
// bits over the upper byte. The bytes 0x34 0x12 give 0x1234.
std::uint16_t u16(const char* p) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(p[0]) | static_cast<unsigned char>(p[1]) << 8);
}
std::uint32_t u32(const char* p) { return u16(p) | static_cast<std::uint32_t>(u16(p + 2)) << 16; }
std::uint64_t u64(const char* p) { return u32(p) | static_cast<std::uint64_t>(u32(p + 4)) << 32; }

DistributionError zip_fault(int code) { return ZipError(zip_error_text(code)); }
DistributionError inconsistent() { return zip_fault(ZIP_ER_INCONS); }

bool add_overflows(std::uint64_t a, std::uint64_t b, std::uint64_t& sum) { return __builtin_add_overflow(a, b, &sum); }

// Exactly `length` bytes at `offset`, or Zip when the archive ends first.
std::expected<std::string, DistributionError> read_exact(const ZipReadAt& read_at, std::uint64_t size,
                                                         std::uint64_t offset, std::uint64_t length) {
  std::uint64_t end = 0;
  // The range is checked before the string is created, so a length from the archive cannot size an
  // allocation larger than the archive itself.
  if (add_overflows(offset, length, end) || end > size) return std::unexpected(inconsistent());
  std::string bytes(static_cast<std::size_t>(length), '\0');
  std::size_t got = 0;
  while (got < bytes.size()) {
    // A read may return fewer bytes than asked, so it repeats until the string is full; zero means
    // the data ended early.
    const std::size_t n = ZOQ_TRY(read_at(std::span<char>(bytes.data() + got, bytes.size() - got), offset + got));
    if (n == 0) return std::unexpected(inconsistent());
    got += n;
  }
  return bytes;
}

// Sequential reads of the central directory through one window, so a
// directory of a hundred thousand records costs a few large reads.
class WindowReader {
 public:
  WindowReader(const ZipReadAt& read_at, std::uint64_t size) : read_at_(read_at), size_(size) {}

  // The returned pointer is valid only until the next call, which may replace the window, so
  // callers copy what they need from one range before asking for another. The offset must not
  // exceed the archive size, or the subtraction below would wrap.
  std::expected<const char*, DistributionError> at(std::uint64_t offset, std::uint64_t length) {
    if (offset < start_ || offset + length > start_ + window_.size()) {
      // Near the end the window shrinks to what is left: with 1000 bytes remaining, a request for
      // 46 loads 1000.
      const std::uint64_t want = std::min<std::uint64_t>(std::max<std::uint64_t>(length, kWindow), size_ - offset);
      if (want < length) return std::unexpected(inconsistent());
      window_ = ZOQ_TRY(read_exact(read_at_, size_, offset, want));
      start_ = offset;
    }
    return window_.data() + (offset - start_);
  }

 private:
  const ZipReadAt& read_at_;
  std::uint64_t size_;
  std::uint64_t start_ = 0;
  std::string window_;
};

struct EndRecord {
  std::uint64_t entries = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
  std::uint64_t cd_bound = 0;  // where the central directory must end
};

std::expected<EndRecord, DistributionError> read_end_record(std::uint64_t size, const ZipReadAt& read_at) {
  if (size < kEndSize) return std::unexpected(zip_fault(ZIP_ER_NOZIP));
  // A comment of up to 65535 bytes may follow the 22-byte record, so the record starts within the
  // last 65557 bytes.
  const std::uint64_t tail_length = std::min<std::uint64_t>(size, kEndSize + kMaxComment);
  const std::string tail = ZOQ_TRY(read_exact(read_at, size, size - tail_length, tail_length));
  // The record nearest the end whose comment reaches exactly to the end.
  std::optional<std::size_t> found;
  // The first position tried is the last one where a whole record fits. Decrementing inside the
  // test lets index 0 be tried and still ends the loop without wrapping. Matching the comment
  // length skips a signature that merely occurs inside a comment.
  for (std::size_t i = tail.size() - kEndSize + 1; i-- > 0;) {
    if (u32(tail.data() + i) == kEndSignature && i + kEndSize + u16(tail.data() + i + 20) == tail.size()) {
      found = i;
      break;
    }
  }
  if (!found) return std::unexpected(zip_fault(ZIP_ER_NOZIP));
  const char* e = tail.data() + *found;
  const std::uint64_t end_offset = size - tail_length + *found;
  EndRecord end{u16(e + 10), u32(e + 12), u32(e + 16), end_offset};
  // A field at its maximum says that the real value is in the ZIP64 record; one such field is
  // enough to require it.
  const bool zip64 = u16(e + 4) == 0xFFFF || u16(e + 6) == 0xFFFF || u16(e + 8) == 0xFFFF ||
                     u16(e + 10) == 0xFFFF || u32(e + 12) == 0xFFFFFFFF || u32(e + 16) == 0xFFFFFFFF;
  if (!zip64) {
    if (u16(e + 4) != 0 || u16(e + 6) != 0) return std::unexpected(zip_fault(ZIP_ER_MULTIDISK));
    if (u16(e + 8) != u16(e + 10)) return std::unexpected(inconsistent());
    return end;
  }
  // The ZIP64 locator sits directly before the end record, so its position is computed rather than
  // searched for.
  if (end_offset < kZip64LocatorSize) return std::unexpected(inconsistent());
  const std::string locator = ZOQ_TRY(read_exact(read_at, size, end_offset - kZip64LocatorSize, kZip64LocatorSize));
  if (u32(locator.data()) != kZip64LocatorSignature) return std::unexpected(inconsistent());
  if (u32(locator.data() + 4) != 0 || u32(locator.data() + 16) > 1) return std::unexpected(zip_fault(ZIP_ER_MULTIDISK));
  const std::uint64_t record_offset = u64(locator.data() + 8);
  std::uint64_t record_end = 0;
  if (add_overflows(record_offset, kZip64EndSize, record_end) || record_end > end_offset - kZip64LocatorSize) {
    return std::unexpected(inconsistent());
  }
  const std::string record = ZOQ_TRY(read_exact(read_at, size, record_offset, kZip64EndSize));
  const char* r = record.data();
  // The record's own size field counts what follows it: 44 bytes, plus an
  // extensible data sector that must end at the locator.
  std::uint64_t declared_end = 0;
  // A record at 1000 with a size field of 44 ends at 1000 + 12 + 44 = 1056, exactly where the
  // locator must start. Adding 12 cannot wrap, because record_offset + 56 was checked above.
  if (u32(r) != kZip64EndSignature || add_overflows(record_offset + 12, u64(r + 4), declared_end) ||
      declared_end != end_offset - kZip64LocatorSize || u64(r + 4) < kZip64EndSize - 12) {
    return std::unexpected(inconsistent());
  }
  if (u32(r + 16) != 0 || u32(r + 20) != 0) return std::unexpected(zip_fault(ZIP_ER_MULTIDISK));
  if (u64(r + 24) != u64(r + 32)) return std::unexpected(inconsistent());
  // With ZIP64 the central directory has to end where this record starts, not at the classic end
  // record.
  return EndRecord{u64(r + 32), u64(r + 40), u64(r + 48), record_offset};
}

// Replaces the fields saturated at their 16/32-bit maximum with the values of
// the ZIP64 extra field, in the order the format fixes.
std::expected<void, DistributionError> apply_zip64_extra(std::string_view extra, ZipRecord& record,
                                                         std::uint32_t& disk) {
  // The extra field holds only the saturated values, packed together, so these flags decide which
  // bytes belong to which field. If only the offset is saturated, it is in the first 8 bytes; if
  // both sizes are too, it follows them at byte 16.
  const bool want_size = record.uncompressed_size == 0xFFFFFFFF;
  const bool want_compressed = record.compressed_size == 0xFFFFFFFF;
  const bool want_offset = record.local_offset == 0xFFFFFFFF;
  const bool want_disk = disk == 0xFFFF;
  if (!want_size && !want_compressed && !want_offset && !want_disk) return {};
  for (std::size_t i = 0; i + 4 <= extra.size();) {
    const std::uint16_t id = u16(extra.data() + i);
    const std::size_t length = u16(extra.data() + i + 2);
    if (i + 4 + length > extra.size()) return std::unexpected(inconsistent());
    if (id == 0x0001) {
      const char* p = extra.data() + i + 4;
      std::size_t left = length;
      const auto take = [&](std::uint64_t& field) -> bool {
        if (left < 8) return false;
        field = u64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (want_size && !take(record.uncompressed_size)) return std::unexpected(inconsistent());
      if (want_compressed && !take(record.compressed_size)) return std::unexpected(inconsistent());
      if (want_offset && !take(record.local_offset)) return std::unexpected(inconsistent());
      if (want_disk) {
        if (left < 4) return std::unexpected(inconsistent());
        disk = u32(p);
      }
      return {};
    }
    // Blocks with other ids are stepped over by their own length.
    i += 4 + length;
  }
  // A field was saturated but no ZIP64 block supplied its value, so the record cannot be used.
  return std::unexpected(inconsistent());
}

}  // namespace

std::string zip_error_text(int code) {
  zip_error_t error;
  // The message belongs to the error object, so it is copied into the string before
  // zip_error_fini() releases it.
  zip_error_init_with_code(&error, code);
  std::string text = zip_error_strerror(&error);
  zip_error_fini(&error);
  return text;
}

std::expected<ZipDirectory, DistributionError> scan_zip_directory(std::uint64_t size, const ZipReadAt& read_at) {
  const EndRecord end = ZOQ_TRY(read_end_record(size, read_at));
  std::uint64_t cd_end = 0;
  // Equality leaves no room for stray bytes between the central directory and the record that
  // follows it.
  if (add_overflows(end.cd_offset, end.cd_size, cd_end) || cd_end != end.cd_bound) {
    return std::unexpected(inconsistent());
  }
  // Every record takes at least 46 bytes: a count beyond that is a lie that
  // must not size an allocation.
  if (end.entries > end.cd_size / kCentralSize) return std::unexpected(inconsistent());
  ZipDirectory directory;
  directory.central_directory_offset = end.cd_offset;
  directory.records.reserve(static_cast<std::size_t>(end.entries));
  WindowReader reader(read_at, size);
  std::uint64_t position = end.cd_offset;
  for (std::uint64_t index = 0; index < end.entries; ++index) {
    // position does not pass cd_end, so the difference cannot wrap; the same holds for the check
    // of the variable part below.
    if (cd_end - position < kCentralSize) return std::unexpected(inconsistent());
    const char* h = ZOQ_TRY(reader.at(position, kCentralSize));
    if (u32(h) != kCentralSignature) return std::unexpected(inconsistent());
    ZipRecord record;
    record.made_by = u16(h + 4);
    record.flags = u16(h + 8);
    record.method = u16(h + 10);
    record.crc32 = u32(h + 16);
    record.compressed_size = u32(h + 20);
    record.uncompressed_size = u32(h + 24);
    const std::uint64_t name_length = u16(h + 28);
    const std::uint64_t extra_length = u16(h + 30);
    const std::uint64_t comment_length = u16(h + 32);
    std::uint32_t disk = u16(h + 34);
    record.external_attributes = u32(h + 38);
    record.local_offset = u32(h + 42);
    const std::uint64_t variable = name_length + extra_length + comment_length;
    if (cd_end - position - kCentralSize < variable) return std::unexpected(inconsistent());
    // This call may reload the window and invalidate h, so all the fixed fields have been copied
    // out by now. The three lengths are 16-bit, so together they stay below one window.
    const char* v = ZOQ_TRY(reader.at(position + kCentralSize, variable));
    record.name.assign(v, static_cast<std::size_t>(name_length));
    ZOQ_TRY(apply_zip64_extra(std::string_view(v + name_length, static_cast<std::size_t>(extra_length)), record, disk));
    if (disk != 0) return std::unexpected(zip_fault(ZIP_ER_MULTIDISK));
    position += kCentralSize + variable;
    directory.records.push_back(std::move(record));
  }
  // The entry count and the directory size have to agree: bytes left after the last record are an
  // error.
  if (position != cd_end) return std::unexpected(inconsistent());

  // A local header has its own name and extra lengths, which may differ from the central ones, so
  // the data start is computed from it. At offset 100, a 5-byte name and no extra field put the
  // data at 135; with 20 compressed bytes data_end is 155. Running after the directory walk keeps
  // those windowed reads sequential.
  for (auto& record : directory.records) {
    const std::string local = ZOQ_TRY(read_exact(read_at, size, record.local_offset, kLocalSize));
    if (u32(local.data()) != kLocalSignature) return std::unexpected(inconsistent());
    std::uint64_t data_start = 0;
    if (add_overflows(record.local_offset, kLocalSize + u16(local.data() + 26) + u16(local.data() + 28), data_start) ||
        add_overflows(data_start, record.compressed_size, record.data_end)) {
      return std::unexpected(inconsistent());
    }
  }
  // The views point into directory.records, which no longer changes here. A result below the
  // record count tells the caller that a name occurs more than once.
  std::unordered_set<std::string_view> names;
  names.reserve(directory.records.size());
  for (const auto& record : directory.records) names.insert(record.name);
  directory.distinct_names = names.size();
  return directory;
}

std::expected<void, DistributionError> check_zip_coverage(const ZipDirectory& directory) {
  std::vector<const ZipRecord*> order;
  order.reserve(directory.records.size());
  for (const auto& record : directory.records) order.push_back(&record);
  // Central directory records may be in another order than the data in the file, and the gap check
  // needs file order.
  std::sort(order.begin(), order.end(),
            [](const ZipRecord* a, const ZipRecord* b) { return a->local_offset < b->local_offset; });
  std::uint64_t covered = 0;
  std::uint64_t allowance = 0;
  // A start below covered is an overlap, and one beyond the allowance is an unexplained gap. After
  // an entry ending at 155 the next must start at 155, or between 155 and 179 if a data descriptor
  // may follow. Both values begin at 0, so the first entry has to start the file.
  const auto gap_ok = [&](std::uint64_t next) { return next >= covered && next - covered <= allowance; };
  for (const ZipRecord* record : order) {
    if (!gap_ok(record->local_offset)) return std::unexpected(inconsistent());
    covered = record->data_end;
    // Flag bit 3 announces a data descriptor after the data. Its size varies, so any gap up to the
    // largest form is accepted.
    allowance = (record->flags & 0x0008) ? kMaxDataDescriptor : 0;
  }
  // The central directory is treated as the next start, which also catches data running into it.
  // Without entries it must begin at offset 0.
  if (!gap_ok(directory.central_directory_offset)) return std::unexpected(inconsistent());
  return {};
}

// Returns the file type in Unix mode bits, or 0 when the attributes are zero. DOS and NTFS hosts
// have only a directory flag, which maps to 0x4000 for a directory and 0x8000 for a regular file.
// For other hosts the upper 16 bits are taken as a Unix mode: 0x81A40000 gives 0x81A4, and its
// type bits are 0x8000.
std::uint32_t zip_entry_type_bits(const ZipRecord& record) {
  if (record.external_attributes == 0) return 0;
  const unsigned host = record.made_by >> 8;
  if (host == ZIP_OPSYS_DOS || host == ZIP_OPSYS_WINDOWS_NTFS) {
    return (record.external_attributes & 0x10) ? 0x4000 : 0x8000;
  }
  return (record.external_attributes >> 16) & 0xF000;
}

}  // namespace zoq::distribution
