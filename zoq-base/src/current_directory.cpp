#include "zoq/base/current_directory.hpp"

#include <cerrno>
#include <vector>

#include <unistd.h>

namespace zoq {

std::optional<std::string> current_directory() {
  std::vector<char> buffer(4096);
  for (;;) {
    if (::getcwd(buffer.data(), buffer.size()) != nullptr) return std::string(buffer.data());
    if (errno != ERANGE || buffer.size() > (1u << 20)) return std::nullopt;
    buffer.resize(buffer.size() * 2);
  }
}

}  // namespace zoq
