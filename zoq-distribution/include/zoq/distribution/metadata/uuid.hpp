// Uuid: a 128-bit identifier (installation ids of receipts), its parser and
// its canonical text.
//
// The parser is lenient about spelling so that a receipt can tell "this is a
// UUID, but not written the one way we accept" from "this is no UUID": it takes
// the hyphenated 8-4-4-4-12 form, the 32-digit simple form, either of them in
// braces, and the hyphenated form after "urn:uuid:", hex digits in either case.
// The canonical text is lower-case and hyphenated. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "zoq/base/io_error.hpp"

namespace zoq::distribution {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};
  // All 128 bits zero.
  bool is_nil() const;
  friend bool operator==(const Uuid&, const Uuid&) = default;
};

// The UUID written in one of the accepted forms, or none.
std::optional<Uuid> parse_uuid(std::string_view text);

// 36 characters: lower-case hex in groups of 8, 4, 4, 4 and 12 joined by '-'.
std::string format_uuid(const Uuid& uuid);

// A random (version 4, RFC 4122 variant) UUID from the kernel's generator.
std::expected<Uuid, IoError> random_uuid_v4();

}  // namespace zoq::distribution
