#include "zoq/base/random_bytes.hpp"

#include <cerrno>
#include <string_view>
#include <vector>

#include <sys/random.h>

#include "zoq/base/try.hpp"

namespace zoq {

std::expected<void, IoError> fill_random_bytes(std::span<std::uint8_t> out) {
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

std::expected<std::string, IoError> random_alphanumeric(std::size_t length) {
  constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<std::uint8_t> raw(length);
  ZOQ_TRY(fill_random_bytes(raw));
  std::string out;
  out.reserve(length);
  // The small bias of 256 mod 62 is harmless for names that only avoid collisions.
  for (const std::uint8_t b : raw) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

}  // namespace zoq
