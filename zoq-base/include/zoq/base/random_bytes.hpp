// Random bytes from the kernel (getrandom), for identifiers that must not
// repeat across runs. Blocking only before the kernel's pool is seeded.
#pragma once

#include <cstdint>
#include <expected>
#include <span>

#include "zoq/base/io_error.hpp"

namespace zoq {

std::expected<void, IoError> fill_random(std::span<std::uint8_t> out);

}  // namespace zoq
