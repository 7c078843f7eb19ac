#include "bridge/page_request.hpp"

#include <fmt/format.h>

#include "shell/navigation_policy.hpp"

namespace zoq::desktop::bridge {

namespace {

bool is_json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// The top-level "id" of a message that JSON refuses (a lone surrogate escape,
// bytes that are not UTF-8, a number past the double range) or that is too
// long to parse: only the structure is followed, so the faulty text anywhere
// else does not hide the id. An id that is not a plain unsigned integer, or
// that `text` ends inside, gives none.
std::optional<std::uint64_t> scan_call_id(std::string_view text) {
  std::size_t i = 0;
  const auto skip_space = [&] {
    while (i < text.size() && is_json_space(text[i])) ++i;
  };
  skip_space();
  if (i >= text.size() || text[i] != '{') return std::nullopt;
  ++i;
  int depth = 1;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t start = ++i;
      while (i < text.size() && text[i] != '"') i += text[i] == '\\' ? 2 : 1;
      if (i >= text.size()) return std::nullopt;
      const std::string_view raw = text.substr(start, i - start);
      ++i;
      skip_space();
      if (depth != 1 || raw != "id" || i >= text.size() || text[i] != ':') continue;
      ++i;
      skip_space();
      std::uint64_t id = 0;
      const std::size_t digits = i;
      for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (id > (UINT64_MAX - digit) / 10) return std::nullopt;
        id = id * 10 + digit;
      }
      if (i == digits || (text[digits] == '0' && i - digits > 1)) return std::nullopt;
      skip_space();
      if (i >= text.size() || (text[i] != ',' && text[i] != '}')) return std::nullopt;
      return id;
    }
    if (c == '{' || c == '[') ++depth;
    if (c == '}' || c == ']') {
      if (--depth == 0) return std::nullopt;
    }
    ++i;
  }
  return std::nullopt;
}

}  // namespace

std::expected<PageRequest, PageRequestError> parse_page_request(std::string_view text) {
  // Every call the page makes settles: a text too long or not JSON is
  // refused by its own call id where the text still shows one. The page
  // writes the id first, and an oversized text is scanned no further than
  // the limit, so no page makes the main thread read without bound.
  if (text.size() > kMaxPageMessageBytes) {
    if (const auto id = scan_call_id(text.substr(0, kMaxPageMessageBytes)))
      return std::unexpected(PageRequestError{true, *id, std::string(kOversizedMessageText), "invalid_input"});
    return std::unexpected(PageRequestError{false, 0, {}});
  }
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded()) {
    if (const auto id = scan_call_id(text))
      return std::unexpected(PageRequestError{true, *id, std::string(kUnreadableMessageText), "invalid_input"});
    return std::unexpected(PageRequestError{false, 0, {}});
  }
  if (!message.is_object()) return std::unexpected(PageRequestError{false, 0, {}});
  const auto id = message.find("id");
  if (id == message.end() || !id->is_number_unsigned()) return std::unexpected(PageRequestError{false, 0, {}});
  const std::uint64_t call_id = id->get<std::uint64_t>();
  const auto cmd = message.find("cmd");
  if (cmd == message.end() || !cmd->is_string())
    return std::unexpected(PageRequestError{true, call_id, "request without a command name"});
  PageRequest request{call_id, cmd->get<std::string>(), nlohmann::json::object()};
  if (const auto args = message.find("args"); args != message.end()) request.args = std::move(*args);
  return request;
}

bool is_application_page(std::string_view uri) {
  // The same exact origin the navigation policy admits: another host on the
  // application's scheme is not the application's page.
  return shell::is_app_page_uri(uri);
}

std::string foreign_origin_text(std::string_view command) {
  return fmt::format("Command {} not allowed: the request does not come from the application's own page", command);
}

}  // namespace zoq::desktop::bridge
