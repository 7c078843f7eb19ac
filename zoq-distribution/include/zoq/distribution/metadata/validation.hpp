// The validation rules every metadata record shares: identifiers,
// package-relative paths, targets, hex digests, version triples, descriptive
// strings, distinct lists, byte totals and HTTPS repository URLs.
//
// Applied to decoded records by each document's validation, and called
// directly by repositories, staging and the package store. Every failure is an
// Invalid DistributionError with a fixed text. Pure functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <set>
#include <span>
#include <string>
#include <string_view>

#include "zoq/distribution/distribution_error.hpp"
#include "zoq/distribution/metadata/target.hpp"

namespace zoq::distribution {

// Sizes and totals from signed metadata stay at most 2^53 - 1.
inline constexpr std::uint64_t max_metadata_size = 9007199254740991ull;

struct VersionTriple {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::uint32_t patch = 0;
  friend auto operator<=>(const VersionTriple&, const VersionTriple&) = default;
};

// A parsed https repository URL in its normalised text (scheme and host
// lower-cased, path ending in '/'); repository-relative paths join onto it.
struct RepositoryUrl {
  std::string text;
  std::string host;
  std::string path;
  friend bool operator==(const RepositoryUrl&, const RepositoryUrl&) = default;
};

// 1-128 bytes, a-z or 0-9 first, then a-z, 0-9, '.', '_' or '-';
// else "invalid identifier: <text>".
std::expected<void, DistributionError> validate_identifier(std::string_view text);
// "invalid path length" outside 1-1024 bytes; "unsafe relative path: <path>"
// for an empty, "." or ".." segment, a reserved device name, a trailing blank or
// '.', or a byte outside letters, digits, blank, '+', '-', '.', '_'.
std::expected<void, DistributionError> validate_relative_path(std::string_view text);
// The path rule, then "invalid target size or SHA-256".
std::expected<void, DistributionError> validate_target(const Target& target);
// Exactly `length` bytes of 0-9/a-f.
bool is_lower_hex_of_length(std::string_view text, std::size_t length);
// Three dot-separated u32 numbers, at most 32 bytes.
std::expected<VersionTriple, DistributionError> parse_version_triple(std::string_view text);
// 1 to `maximum` code points; else "invalid descriptive string length".
std::expected<void, DistributionError> validate_descriptive_string(std::string_view text, std::size_t maximum);
// "too many items" past `maximum`, then "duplicate list item"; the items as a
// set in ascending byte order.
std::expected<std::set<std::string>, DistributionError> validate_distinct_items(std::span<const std::string> items,
                                                                               std::size_t maximum);
// `total + size`, or "aggregate package size overflow" past 2^53 - 1.
std::expected<std::uint64_t, DistributionError> add_package_size(std::uint64_t total, std::uint64_t size);
// An https URL with a host, no credentials, query or fragment, and a path
// ending in '/'.
std::expected<RepositoryUrl, DistributionError> parse_repository_url(std::string_view text);

}  // namespace zoq::distribution
