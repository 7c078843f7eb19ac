// The two streaming routines of the archive transfer: the rest of an archive
// from a resume offset (HTTPS range request or local mirror file), and the
// whole archive from the TUF client's verified target read.
//
// Threading: blocking; one call owns its file.
#pragma once

#include <cstdint>
#include <expected>
#include <string>

#include "zoq/base/stream_file.hpp"
#include "zoq/distribution/archive/download_error.hpp"
#include "zoq/distribution/archive/verified_archive.hpp"

namespace zoq::distribution {

// The URL of `target` under the repository's targets base: its directory
// segments, then the file name ("<sha256>." in front under consistent
// snapshots), each percent-encoded as the TUF client encodes its own reads.
// Invalid "invalid archive target URL" when the base takes no segments.
std::expected<std::string, DistributionError> archive_target_url(const std::string& targets_base, const Target& target,
                                                                 bool consistent_snapshot);

// Appends bytes `offset`..size-1 to `file`. True: the file holds size bytes
// and is flushed (not yet hashed). False: the server offers no usable range
// (nothing written). Errors: Invalid "invalid archive resume offset",
// "invalid archive target URL", "invalid local archive path"; the range
// request's errors; Integrity (target path) for bytes past the size or a
// mirror file of another length; Trust "incomplete archive range response",
// "incomplete local archive range" or a body error's text; Io.
std::expected<bool, DownloadError> resume_signed_archive(const repository::TrustedRepository& repository,
                                                         const Target& target, std::uint64_t offset, StreamFile& file,
                                                         const ArchiveProgressCallback& progress,
                                                         const DownloadStop& stop);

// Writes the whole archive into the empty `file`, hashing as it goes, and
// flushes it. Errors: Trust (the TUF client's text), Invalid "signed archive
// not available", Integrity (target path) for a wrong length or digest, Io.
std::expected<void, DownloadError> stream_signed_archive(const repository::TrustedRepository& repository,
                                                         const Target& target, StreamFile& file,
                                                         const ArchiveProgressCallback& progress,
                                                         const DownloadStop& stop);

}  // namespace zoq::distribution
