/*
 * Builds ZIP archives in memory from a list of entry specs, whose optional fields can make headers
 * disagree with the data or with each other. file, directory and symlink fill in a spec and hand
 * it to add, which returns a reference for further changes. bytes then lays out the local headers
 * with their data, the central directory and the end record, and write saves that result.
 */
#include "zoq/testing/zip_builder.hpp"

#include <zlib.h>

#include <openssl/evp.h>

#include <fstream>
#include <stdexcept>

namespace zoq::testing {

namespace {

// ZIP numbers are little-endian whatever the host: 0x0102 is stored as 02 01.
void put16(std::string& out, std::uint32_t v) {
  out.push_back(static_cast<char>(v & 0xFF));
  out.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// The window size of -15 makes zlib write a bare deflate stream without its own header and
// checksum, as ZIP expects. deflateBound makes the buffer large enough for a single Z_FINISH call,
// and the string is then cut to the length produced.
std::string raw_deflate(const std::string& data) {
  z_stream z{};
  if (deflateInit2(&z, Z_BEST_SPEED, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflate");
  std::string out(deflateBound(&z, data.size()) + 16, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  if (deflate(&z, Z_FINISH) != Z_STREAM_END) throw std::runtime_error("deflate");
  out.resize(z.total_out);
  deflateEnd(&z);
  return out;
}

}  // namespace

ZipEntrySpec& ZipBuilder::add(ZipEntrySpec entry) { return entries_.emplace_back(std::move(entry)); }

ZipEntrySpec& ZipBuilder::file(std::string name, std::string data, std::uint32_t mode) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  entry.data = std::move(data);
  // The upper 16 bits carry the Unix mode, with 0100000 marking a regular file: mode 0644 gives
  // 0x81A40000.
  entry.external = (0100000u | mode) << 16;
  return add(std::move(entry));
}

ZipEntrySpec& ZipBuilder::directory(std::string name) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  // 0x10 is the DOS directory attribute, set beside the Unix mode.
  entry.external = (040755u << 16) | 0x10;
  return add(std::move(entry));
}

ZipEntrySpec& ZipBuilder::symlink(std::string name, std::string target) {
  ZipEntrySpec entry;
  entry.name = std::move(name);
  // An archived symlink keeps its target path as the entry's data.
  entry.data = std::move(target);
  entry.external = 0120777u << 16;
  return add(std::move(entry));
}

std::string ZipBuilder::bytes() const {
  std::string out;
  std::vector<std::uint32_t> offsets;
  struct Written {
    std::uint16_t method;
    std::uint32_t crc;
    std::uint32_t compressed;
    std::uint32_t size;
  };
  std::vector<Written> written;
  for (const auto& e : entries_) {
    const std::string payload = e.deflate ? raw_deflate(e.data) : e.data;
    // Without deflate, the method is written as given and the data is stored unchanged.
    const std::uint16_t method = e.deflate ? 8 : e.method;
    // Unless overridden, the checksum and size describe the data before compression.
    const auto crc = e.crc.value_or(static_cast<std::uint32_t>(
        crc32(0, reinterpret_cast<const Bytef*>(e.data.data()), static_cast<uInt>(e.data.size()))));
    const auto size = static_cast<std::uint32_t>(e.declared_size.value_or(e.data.size()));
    const std::string& local_name = e.local_name ? *e.local_name : e.name;
    // Taken before the header is appended, so it is the header's own position. Entries left out of
    // the central directory get one too, which keeps the indexes in step with entries_.
    offsets.push_back(static_cast<std::uint32_t>(out.size()));
    written.push_back({method, crc, static_cast<std::uint32_t>(payload.size()), size});
    put32(out, 0x04034b50);
    put16(out, 20);
    put16(out, e.flags);
    put16(out, method);
    put16(out, 0);  // time
    put16(out, 0x21);  // date: 1980-01-01
    put32(out, crc);
    put32(out, static_cast<std::uint32_t>(payload.size()));
    put32(out, size);
    put16(out, static_cast<std::uint32_t>(local_name.size()));
    put16(out, 0);
    out += local_name;
    out += payload;
  }
  const auto cd_start = static_cast<std::uint32_t>(out.size());
  std::uint32_t records = 0;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    const auto& e = entries_[i];
    if (!e.in_central) continue;
    const std::size_t copies = e.central_copies.value_or(1);
    // Copies repeat only the central record, all with the same local offset; 0 leaves the entry
    // with its local part alone.
    for (std::size_t c = 0; c < copies; ++c, ++records) {
      const Written& w = written[i];
      put32(out, 0x02014b50);
      // The high byte is the host system and the low byte the ZIP version, 20 for 2.0: host 3
      // gives 0x0314.
      put16(out, static_cast<std::uint32_t>(e.host) << 8 | 20);
      put16(out, 20);
      put16(out, e.flags);
      put16(out, w.method);
      put16(out, 0);
      put16(out, 0x21);
      put32(out, w.crc);
      put32(out, static_cast<std::uint32_t>(e.central_compressed_size.value_or(w.compressed)));
      put32(out, w.size);
      put16(out, static_cast<std::uint32_t>(e.name.size()));
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put16(out, 0);
      put32(out, e.external);
      // shares_local_of must be an index into entries_. It may point to a later entry, since all
      // local offsets are known by now.
      put32(out, offsets[e.shares_local_of.value_or(i)]);
      out += e.name;
    }
  }
  // Computed before the end record is appended, so it covers the central directory alone.
  const auto cd_size = static_cast<std::uint32_t>(out.size()) - cd_start;
  put32(out, 0x06054b50);
  put16(out, 0);
  put16(out, 0);
  put16(out, records);
  put16(out, records);
  put32(out, cd_size);
  put32(out, cd_start);
  put16(out, 0);
  return out;
}

void ZipBuilder::write(const std::filesystem::path& path) const {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  const std::string data = bytes();
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

std::string sha256_hex(std::string_view bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(digits[digest[i] >> 4]);
    out.push_back(digits[digest[i] & 0xF]);
  }
  return out;
}

}  // namespace zoq::testing
