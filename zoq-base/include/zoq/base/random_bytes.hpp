// Unpredictable bytes from the kernel (getrandom), and names made of them.
//
// Safe from any thread; blocks only before the kernel's pool is first seeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Fills `out` entirely.
std::expected<void, IoError> fill_random_bytes(std::span<std::uint8_t> out);

// `length` characters of A-Z, a-z and 0-9 (temporary and staging names).
std::expected<std::string, IoError> random_alphanumeric(std::size_t length);

}  // namespace zoq
