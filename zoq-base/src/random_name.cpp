#include "zoq/base/random_name.hpp"

#include <sys/random.h>

#include <string_view>
#include <vector>

namespace zoq {

std::expected<std::string, IoError> random_alphanumeric(std::size_t length) {
  static constexpr std::string_view kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::vector<unsigned char> raw(length);
  std::size_t got = 0;
  while (got < raw.size()) {
    const ssize_t n = ::getrandom(raw.data() + got, raw.size() - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    got += static_cast<std::size_t>(n);
  }
  std::string out;
  // 62 does not divide 256; the small bias is harmless for a name that only
  // has to avoid collisions.
  for (unsigned char b : raw) out.push_back(kAlphabet[b % kAlphabet.size()]);
  return out;
}

}  // namespace zoq
