// Random names for temporary files and directories: letters and digits drawn
// from the kernel's CSPRNG (getrandom). Blocking only until the pool is
// seeded at boot; any thread.
#pragma once

#include <cstddef>
#include <expected>
#include <string>

#include "zoq/base/io_error.hpp"

namespace zoq {

// `length` characters of A-Z, a-z and 0-9.
std::expected<std::string, IoError> random_alphanumeric(std::size_t length);

}  // namespace zoq
