// The page's request message, {"id":N,"cmd":"...","args":{...}}, and the
// origin rule for accepting it. Pure, so the rules are tested without WebKit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace zoq::desktop::bridge {

// The application's own pages live under this URI scheme.
inline constexpr std::string_view kAppScheme = "zoq-app";

// A page message longer than this is refused unparsed: no command takes
// arguments near it, and a runaway or hostile page must not make the main
// thread parse without bound.
inline constexpr std::size_t kMaxPageMessageBytes = 16 * 1024 * 1024;

struct PageRequest {
  std::uint64_t id;
  std::string command;
  nlohmann::json args;
};

// A message without a usable call id cannot be answered and is dropped
// (nullopt-like failure with an empty text); a usable id with a bad body
// fails with the text to answer, as the shell's plain text or, when `code`
// is set, as a command error of that code.
struct PageRequestError {
  bool answerable;
  std::uint64_t id;
  std::string text;
  std::optional<std::string> code = std::nullopt;
};

// Answer to a message that is not JSON but still names its call.
inline constexpr std::string_view kUnreadableMessageText = "The request is not valid JSON text";
// Answer to a message over kMaxPageMessageBytes that names its call.
inline constexpr std::string_view kOversizedMessageText =
    "The request is larger than the 16 MiB a page message may hold";

std::expected<PageRequest, PageRequestError> parse_page_request(std::string_view text);

// True when `uri` is a page of the application's own scheme.
bool is_application_page(std::string_view uri);

// Answer for a request from any other page.
std::string foreign_origin_text(std::string_view command);

}  // namespace zoq::desktop::bridge
