// The rest of a signed archive from a resume offset, by one HTTP range
// request over the repository's client. The answer is usable only when it is
// exactly the byte range the signed size implies; the bytes themselves are
// verified later against the whole archive's length and SHA-256.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/tuf/transport.hpp"

namespace zoq::distribution::repository {

// The body of a usable 206: bytes `offset` to the end. Chunk errors and the
// idle read timeout surface in the stream.
using ArchiveRangeBody = std::unique_ptr<tuf::ChunkStream>;

// GET `url` with "Range: bytes=<offset>-" and "Accept-Encoding: identity".
// A usable 206 is the body; 200 or 416 is nullopt (no usable range, nothing
// read); other statuses are Trust ("HTTP archive range request returned
// <code> <phrase>"); a 206 with another Content-Range, any Content-Encoding,
// or a Content-Length other than size - offset is Invalid ("archive response
// does not match the signed byte range"). An offset at or past `size` has no
// range to ask for and is nullopt without a request.
std::expected<std::optional<ArchiveRangeBody>, DistributionError> fetch_archive_range(const HttpsTransport& transport,
                                                                                      const std::string& url,
                                                                                      std::uint64_t offset,
                                                                                      std::uint64_t size);

}  // namespace zoq::distribution::repository
