// Unpredictable bytes from the kernel (getrandom); random_name.hpp makes
// names of them.
//
// Safe from any thread; blocks only before the kernel's pool is first seeded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>

#include "zoq/base/io_error.hpp"

namespace zoq {

// Fills `out` entirely.
std::expected<void, IoError> fill_random_bytes(std::span<std::uint8_t> out);

}  // namespace zoq
