/*
 * Finds an embedded file by path and unpacks its Brotli bytes, and gathers the policy hashes that
 * apply to a page. `get` searches the table and hands the stored bytes to `decompress_brotli`; a
 * missing path and a bad stream both come back as nullopt. The other two methods only read the
 * table.
 */
#include "shell/asset_provider.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>

namespace zoq::desktop::shell {

std::optional<std::string> decompress_brotli(std::span<const unsigned char> stored) {
  std::unique_ptr<BrotliDecoderState, decltype(&BrotliDecoderDestroyInstance)> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr), &BrotliDecoderDestroyInstance);
  if (!decoder) return std::nullopt;
  constexpr std::size_t kBlock = 4096;
  std::string out;
  const uint8_t* next_in = stored.data();
  std::size_t available_in = stored.size();
  uint8_t block[kBlock];
  // The decoder advances `next_in` and lowers `available_in` itself, so both carry over between
  // passes, while the output block starts afresh each time.
  for (;;) {
    uint8_t* next_out = block;
    std::size_t available_out = kBlock;
    const BrotliDecoderResult result =
        BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in, &available_out, &next_out, nullptr);
    // What is left of `available_out` tells how much this pass wrote: 10000 bytes of output arrive
    // as 4096, 4096 and 1808.
    out.append(reinterpret_cast<const char*>(block), kBlock - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        if (available_in != 0) return std::nullopt;  // bytes after the stream's end
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        continue;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:  // truncated: the whole stream was given
      case BROTLI_DECODER_RESULT_ERROR:
        return std::nullopt;
    }
  }
}

std::optional<std::string> AssetProvider::get(std::string_view path) const {
  const auto entries = table_->entries;
  // The search relies on the entries being sorted by path in byte order. It yields the first path
  // not below the key, so equality still has to be checked.
  const auto it = std::lower_bound(entries.begin(), entries.end(), path,
                                   [](const AssetEntry& entry, std::string_view key) { return entry.path < key; });
  if (it == entries.end() || it->path != path) return std::nullopt;
  return decompress_brotli(it->stored);
}

std::vector<std::string_view> AssetProvider::list() const {
  std::vector<std::string_view> paths;
  paths.reserve(table_->entries.size());
  for (const auto& entry : table_->entries) paths.push_back(entry.path);
  return paths;
}

std::vector<CspHash> AssetProvider::csp_hashes(std::string_view page) const {
  std::vector<CspHash> hashes(table_->every_page.begin(), table_->every_page.end());
  // The loop goes on after a match, so several records for one page all contribute.
  for (const auto& own : table_->per_page) {
    if (own.page == page) hashes.insert(hashes.end(), own.hashes.begin(), own.hashes.end());
  }
  return hashes;
}

}  // namespace zoq::desktop::shell
