// The transport contract of the TUF client: fetch a URL as a stream of byte
// chunks, or fail with one of three kinds.
//
// A fetch returns the whole file from its first byte. A missing file has the
// kind FileNotFound, which the client reads as absence (the end of the search
// for newer root versions); every other failure is Other. Transports are
// cloned into each loaded repository and printed for diagnostics.
//
// Threading: a Transport may be cloned and its clones used from different
// threads; one ChunkStream belongs to one reader at a time. `next` blocks, so
// streams are pulled on the blocking pool.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zoq/base/error_source.hpp"

namespace zoq::distribution::tuf {

enum class TransportErrorKind { UnsupportedScheme, FileNotFound, Other };

class TransportError final : public ErrorSource {
 public:
  TransportError(TransportErrorKind kind, std::string url, std::optional<std::string> cause = std::nullopt)
      : kind_(kind), url_(std::move(url)), cause_(std::move(cause)) {}

  TransportErrorKind kind() const { return kind_; }
  const std::string& url() const { return url_; }
  const std::optional<std::string>& cause_text() const { return cause_; }

  // "<kind text> <url>", then ": <cause>" when there is one.
  std::string display() const override;
  std::string debug() const override;

 private:
  TransportErrorKind kind_;
  std::string url_;
  std::optional<std::string> cause_;
};

// One response body. `next` yields the next chunk (never empty), nullopt at
// the end of the body, or a transport error; after an error or the end the
// stream is finished.
class ChunkStream {
 public:
  virtual ~ChunkStream() = default;
  virtual std::expected<std::optional<std::string>, TransportError> next() = 0;
  // The body's size when the transport knows it before the body arrives (a
  // file's size): a hint for the reader's buffer, never a checked length.
  virtual std::optional<std::uint64_t> size_hint() const { return std::nullopt; }
  // After the end of the body, the lowercase hexadecimal SHA-256 of every
  // chunk yielded, when the stream computed it on the way (a verifying
  // stream does), so the reader need not hash the body a second time.
  virtual std::optional<std::string> body_sha256() const { return std::nullopt; }
};

class Transport {
 public:
  virtual ~Transport() = default;
  // The body of `url`, or a transport error.
  virtual std::expected<std::unique_ptr<ChunkStream>, TransportError> fetch(const std::string& url) const = 0;
  // A copy that shares whatever the original shares (clients, flags).
  virtual std::unique_ptr<Transport> clone() const = 0;
  // Name and fields, for diagnostics.
  virtual std::string describe() const = 0;
};

}  // namespace zoq::distribution::tuf
