#include "shell/window_state.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include <nlohmann/json.hpp>

namespace zoq::desktop::shell {

namespace {

std::expected<void, IoError> write_all(int fd, const std::string& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(IoError::last_os_error());
    }
    done += static_cast<std::size_t>(n);
  }
  return {};
}

}  // namespace

WindowStates load_window_states(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return {};
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) return {};
  WindowStates states;
  for (const auto& [label, value] : json.items()) {
    if (!value.is_object()) continue;
    const auto integer = [&](const char* key) -> std::optional<int> {
      const auto it = value.find(key);
      if (it == value.end() || !it->is_number_integer()) return std::nullopt;
      const auto number = it->get<long long>();
      if (number < -100000 || number > 100000) return std::nullopt;
      return static_cast<int>(number);
    };
    const auto flag = [&](const char* key, bool fallback) {
      const auto it = value.find(key);
      return it != value.end() && it->is_boolean() ? it->get<bool>() : fallback;
    };
    const auto width = integer("width");
    const auto height = integer("height");
    if (!width || !height || *width <= 0 || *height <= 0) continue;
    WindowState state;
    state.width = *width;
    state.height = *height;
    state.x = integer("x");
    state.y = integer("y");
    if (!state.x || !state.y) state.x = state.y = std::nullopt;
    state.maximized = flag("maximized", false);
    state.visible = flag("visible", true);
    state.decorated = flag("decorated", true);
    state.fullscreen = flag("fullscreen", false);
    states.emplace(label, state);
  }
  return states;
}

std::expected<void, IoError> save_window_states(const std::filesystem::path& file, const WindowStates& states) {
  nlohmann::ordered_json json = nlohmann::ordered_json::object();
  for (const auto& [label, state] : states) {
    nlohmann::ordered_json entry{{"width", state.width}, {"height", state.height}};
    if (state.x && state.y) {
      entry["x"] = *state.x;
      entry["y"] = *state.y;
    }
    entry["maximized"] = state.maximized;
    entry["visible"] = state.visible;
    entry["decorated"] = state.decorated;
    entry["fullscreen"] = state.fullscreen;
    json[label] = std::move(entry);
  }
  const std::string bytes = json.dump(2) + "\n";
  const std::filesystem::path temporary = file.string() + ".tmp";
  const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
  if (fd < 0) return std::unexpected(IoError::last_os_error());
  auto written = write_all(fd, bytes);
  if (written && ::fsync(fd) != 0) written = std::unexpected(IoError::last_os_error());
  ::close(fd);
  if (!written) {
    ::unlink(temporary.c_str());
    return written;
  }
  if (::rename(temporary.c_str(), file.c_str()) != 0) {
    const IoError error = IoError::last_os_error();
    ::unlink(temporary.c_str());
    return std::unexpected(error);
  }
  const int directory = ::open(file.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory >= 0) {
    ::fsync(directory);
    ::close(directory);
  }
  return {};
}

WindowState restorable(WindowState state, int min_width, int min_height) {
  state.width = std::max(state.width, min_width);
  state.height = std::max(state.height, min_height);
  // A quit from the tray while hidden must not start the next launch without
  // a window.
  state.visible = true;
  return state;
}

}  // namespace zoq::desktop::shell
