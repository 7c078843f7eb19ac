// ZipBuilder: ZIP archives written byte by byte, so a test can make the
// hostile ones a ZIP library refuses to write: duplicate central records,
// overlapping or orphan entries, local headers that disagree with their
// central records, links, FIFOs, encryption flags, unknown methods, raw
// non-UTF-8 names and sizes or CRCs that lie.
//
// An entry starts as a stored regular file with Unix mode 0644 and honest
// headers; each field can then be changed. `bytes()` lays out the local
// headers with their data in order, then the central directory, then the end
// record. Plain values; any thread.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace zoq::testing {

struct ZipEntrySpec {
  std::string name;
  std::string data;               // uncompressed content
  bool deflate = false;           // method 8 with real compressed bytes
  std::uint16_t method = 0;       // written as is when not deflating (e.g. 99)
  std::uint8_t host = 3;          // "version made by" high byte: 3 Unix, 0 DOS
  std::uint32_t external = 0100644u << 16;
  std::uint16_t flags = 0;        // 1: encrypted
  std::optional<std::uint32_t> crc;               // lie about the CRC (both headers)
  std::optional<std::uint64_t> declared_size;     // lie about the uncompressed size (both headers)
  std::optional<std::string> local_name;          // a local header name unlike the central one
  std::optional<std::uint64_t> central_compressed_size;  // central record only
  bool in_central = true;                         // false: an orphan local header
  std::optional<std::size_t> central_copies;      // central records for this entry (default 1)
  std::optional<std::size_t> shares_local_of;     // central record points at that entry's local header
};

class ZipBuilder {
 public:
  ZipEntrySpec& add(ZipEntrySpec entry);
  ZipEntrySpec& file(std::string name, std::string data, std::uint32_t mode = 0644);
  ZipEntrySpec& directory(std::string name);  // name should end in '/'
  ZipEntrySpec& symlink(std::string name, std::string target);

  std::string bytes() const;
  void write(const std::filesystem::path& path) const;

 private:
  std::vector<ZipEntrySpec> entries_;
};

// Lowercase hex SHA-256 of bytes, for inventories of built archives.
std::string sha256_hex(std::string_view bytes);

}  // namespace zoq::testing
