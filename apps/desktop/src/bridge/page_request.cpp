#include "bridge/page_request.hpp"

#include <fmt/format.h>

#include "shell/navigation_policy.hpp"

namespace zoq::desktop::bridge {

std::expected<PageRequest, PageRequestError> parse_page_request(std::string_view text) {
  if (text.size() > kMaxPageMessageBytes) return std::unexpected(PageRequestError{false, 0, {}});
  nlohmann::json message = nlohmann::json::parse(text, nullptr, false);
  if (message.is_discarded() || !message.is_object()) return std::unexpected(PageRequestError{false, 0, {}});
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
