// AssetProvider: the shell's view of the embedded asset table: decompressed
// bytes by path, the list of entries and the policy hashes of a page.
//
// Decompression happens on every request into a fresh buffer, so nothing
// decompressed is kept in memory or written to disk. Stateless over constant
// data: safe from any thread.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "shell/asset_table.hpp"

namespace zoq::desktop::shell {

class AssetProvider {
 public:
  explicit AssetProvider(const AssetTable& table) : table_(&table) {}

  // The decompressed file stored under `path` ("/index.html"), or nothing
  // when no entry has that path or its stream does not decompress.
  std::optional<std::string> get(std::string_view path) const;
  // Every stored path, in table order.
  std::vector<std::string_view> list() const;
  // The every-page hashes followed by the page's own.
  std::vector<CspHash> csp_hashes(std::string_view page) const;

 private:
  const AssetTable* table_;
};

// Decompresses one Brotli stream in 4096-byte blocks; nothing when the stream
// is corrupt or truncated.
std::optional<std::string> decompress_brotli(std::span<const unsigned char> stored);

}  // namespace zoq::desktop::shell
