/*
 * Takes one page message through parsing, facility routing, the origin check and the name lookup,
 * in that order. Each stage that refuses pushes its own answer to the outbox and returns, so only
 * a known command from the application's page reaches the dispatcher, carrying a resolver for its
 * call id.
 */
#include "bridge/page_message.hpp"

#include <utility>

#include "bridge/page_request.hpp"
#include "commands/command_reply.hpp"

namespace zoq::desktop::bridge {

void dispatch_page_message(std::string_view text, bool from_application_page, const FacilityRoute& facilities,
                           Dispatcher& dispatcher,
                           const std::shared_ptr<Outbox>& outbox, std::shared_ptr<ChannelOpener> channels,
                           std::shared_ptr<CallingWindow> window) {
  auto parsed = parse_page_request(text);
  if (!parsed) {
    const PageRequestError& error = parsed.error();
    if (!error.answerable) return;
    // With a code the page's promise rejects with an object holding code and message; without one
    // it rejects with a bare string.
    if (error.code) {
      nlohmann::ordered_json failure;
      failure["code"] = *error.code;
      failure["message"] = error.text;
      outbox->push_answer(error.id, false, failure.dump());
    } else {
      outbox->push_answer(error.id, false, plain_json_string(error.text));
    }
    return;
  }
  PageRequest& request = *parsed;
  // Comes before the origin check because the grant weighs the page's origin itself.
  if (is_facility_command(request.command)) {
    auto [ok, json] = answer_facility_command(facilities, request.command, request.args, from_application_page);
    outbox->push_answer(request.id, ok, std::move(json));
    return;
  }
  if (!from_application_page) {
    outbox->push_answer(request.id, false, plain_json_string(foreign_origin_text(request.command)));
    return;
  }
  // An unknown name is answered here: the dispatcher releases such a request
  // unanswered, and a released resolver would answer on its own.
  if (dispatcher.find(request.command) == nullptr) {
    outbox->push_answer(request.id, false, plain_json_string(command_not_found_text(request.command)));
    return;
  }
  // From here the resolver owns the answer: if the command is destroyed unanswered, its destructor
  // still rejects the call.
  CommandRequest command{request.command, std::move(request.args), std::move(window),
                         std::make_unique<OutboxResolver>(outbox, request.id), std::move(channels)};
  dispatcher.dispatch_command(std::move(command));
}

}  // namespace zoq::desktop::bridge
