// One message of the page, from its text to the dispatcher: parsed, checked
// for its origin, refused by name or dispatched with an answer path into the
// transport's outbox. Free of WebKit, so the window's bridge and the loopback
// test bridge handle a message alike.
//
// Threading: called where the dispatcher must be called (the main thread).
#pragma once

#include <memory>
#include <string_view>

#include "bridge/facility_route.hpp"
#include "bridge/outbox.hpp"
#include "commands/dispatcher.hpp"

namespace zoq::desktop::bridge {

// `from_application_page`: the sender shows a page of the application's own
// scheme; any other sender is answered with the foreign-origin text, or for a
// facility command with the capability's refusal. A message without a usable
// call id is dropped unanswered.
void dispatch_page_message(std::string_view text, bool from_application_page, const FacilityRoute& facilities,
                           Dispatcher& dispatcher,
                           const std::shared_ptr<Outbox>& outbox, std::shared_ptr<ChannelOpener> channels,
                           std::shared_ptr<CallingWindow> window);

}  // namespace zoq::desktop::bridge
