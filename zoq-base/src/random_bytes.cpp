/*
 * Fills the whole span from getrandom, continuing after short results and interrupted calls; on an
 * error the span may be partly filled.
 */
#include "zoq/base/random_bytes.hpp"

#include <sys/random.h>

#include <cerrno>

namespace zoq {

std::expected<void, IoError> fill_random(std::span<std::uint8_t> out) {
  std::size_t got = 0;
  while (got < out.size()) {
    const ssize_t n = ::getrandom(out.data() + got, out.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace zoq
