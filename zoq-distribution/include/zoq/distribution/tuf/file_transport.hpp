// FileTransport: the TUF client's own transport for `file:` URLs (local
// mirrors).
//
// Only `file:` URLs with an empty host are fetched; `%XX` escapes decode to
// the bytes they name. Any other scheme is UnsupportedScheme, a path that does
// not exist (ENOENT, ENOTDIR) is FileNotFound, anything else, a file that is
// not regular included, is Other. Bodies stream in fixed-size chunks.
//
// Threading: stateless; clones are independent. Streams block on read(2).
#pragma once

#include <cstddef>

#include "zoq/distribution/tuf/transport.hpp"

namespace zoq::distribution::tuf {

class FileTransport final : public Transport {
 public:
  static constexpr std::size_t chunk_size = 64 * 1024;

  std::expected<std::unique_ptr<ChunkStream>, TransportError> fetch(const std::string& url) const override;
  std::unique_ptr<Transport> clone() const override { return std::make_unique<FileTransport>(); }
  std::string describe() const override { return "FileTransport"; }
};

// The file path named by a `file:` URL with an empty host, or nullopt.
std::optional<std::string> file_url_path(std::string_view url);

}  // namespace zoq::distribution::tuf
