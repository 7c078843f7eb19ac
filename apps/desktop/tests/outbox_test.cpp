/*
 * Exercises the path between a page and the command dispatcher. Incoming text is parsed into a
 * request or a refusal, a command may run on a pool thread, and its frames, channel end and answer
 * are queued in an Outbox that the consumer empties with take(). Tests cover the order of messages
 * within a channel, a single answer for a call, and refusal after close(). The later ones feed
 * unreadable or oversized text through dispatch_page_message and check which id, if any, gets the
 * error.
 */
#include "bridge/outbox.hpp"

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "bridge/page_message.hpp"
#include "bridge/page_request.hpp"
#include "commands/dispatcher.hpp"
#include "dispatch_harness.hpp"

namespace zoq::desktop::bridge {
namespace {

using nlohmann::json;
using Kind = OutgoingMessage::Kind;

constexpr int kFrames = 10000;

// Runs on the pool and sends numbered frames through the channel it takes out of its arguments.
// The channel is a local, so it is destroyed as the function returns, after the reply is built but
// before the caller can use it. That is why the end of the channel is queued ahead of the answer.
CommandReply streaming_body(CommandCall& call) {
  auto progress = call.args.take_progress("progress");
  for (int i = 0; i < kFrames; ++i) {
    nlohmann::ordered_json frame;
    frame["received"] = i;
    frame["total"] = kFrames;
    progress->send(frame);
  }
  return nlohmann::ordered_json("done");  // the sender is still held here
}

TEST(Outbox, TenThousandFramesFromAWorkerArriveInOrderThenTheEndThenTheAnswer) {
  // Atomic because the callback can run on the pool thread that queues a message while the test
  // thread reads the count.
  std::atomic<int> wakes{0};
  auto outbox = std::make_shared<Outbox>([&] { ++wakes; });
  asio::thread_pool pool(2);
  SharedStates states;
  const std::vector<CommandSpec> table = {
      {"stream_task", "test", RunMode::async, {}, {ArgSpec{"progress", ArgKind::progress}}, streaming_body}};
  Dispatcher dispatcher(table, states, pool);

  // Drain concurrently, as the main loop would, while the worker sends.
  std::vector<OutgoingMessage> received;
  std::atomic<bool> stop{false};
  std::thread drainer([&] {
    while (!stop) {
      for (auto& m : outbox->take()) received.push_back(std::move(m));
      std::this_thread::yield();
    }
    // Messages queued between the last take() and the moment stop was seen would be lost without
    // this final pass.
    for (auto& m : outbox->take()) received.push_back(std::move(m));
  });
  // The two ids tell the outputs apart: frames and the end carry channel 7, the answer carries
  // call id 42.
  ASSERT_TRUE(dispatcher.dispatch_command(CommandRequest{"stream_task", json{{"progress", {{"__zoq_channel", 7}}}},
                                                         nullptr, std::make_unique<OutboxResolver>(outbox, 42),
                                                         std::make_shared<OutboxChannelOpener>(outbox)}));
  // The order of these three steps matters. Joining the pool ensures that the command has finished
  // queueing, stop then lets the drainer make its last pass, and joining the drainer makes the
  // unlocked vector safe to read here.
  pool.join();
  stop = true;
  drainer.join();

  // 10000 frames plus one end and one answer give 10002 messages.
  ASSERT_EQ(received.size(), static_cast<std::size_t>(kFrames + 2));
  for (int i = 0; i < kFrames; ++i) {
    const auto& m = received[i];
    ASSERT_EQ(m.kind, Kind::frame);
    EXPECT_EQ(m.id, 7u);
    ASSERT_EQ(m.index, static_cast<std::uint64_t>(i));
    ASSERT_EQ(json::parse(m.payload)["received"], i);
  }
  EXPECT_EQ(received[kFrames].kind, Kind::end);
  // The end carries the number of frames sent: the last frame has index 9999, so the end has
  // 10000.
  EXPECT_EQ(received[kFrames].index, static_cast<std::uint64_t>(kFrames));
  EXPECT_EQ(received[kFrames + 1].kind, Kind::answer);
  EXPECT_EQ(received[kFrames + 1].id, 42u);
  EXPECT_TRUE(received[kFrames + 1].ok);
  EXPECT_EQ(received[kFrames + 1].payload, "\"done\"");
  // Only a lower bound is checked, so one wake may stand for many messages.
  EXPECT_GE(wakes.load(), 1);
}

TEST(Outbox, ChannelsOfConcurrentSendersEachKeepTheirOwnIndexOrder) {
  // An outbox without a wake callback is allowed; messages are then simply collected by take().
  auto outbox = std::make_shared<Outbox>(nullptr);
  std::vector<std::thread> senders;
  for (std::uint64_t channel = 1; channel <= 4; ++channel)
    senders.emplace_back([&, channel] {
      // The sender lives inside the thread, so its destruction queues the channel's end before
      // join() returns.
      OutboxChannel sender(outbox, channel);
      for (int i = 0; i < 1000; ++i) sender.send(std::to_string(i));
    });
  for (auto& t : senders) t.join();
  std::map<std::uint64_t, std::uint64_t> next;
  std::map<std::uint64_t, bool> ended;
  // All senders have finished, so one take() returns everything: 4 channels of 1000 frames and an
  // end each, 4004 messages. Channels may interleave freely, so the expected index is tracked per
  // channel.
  for (const auto& m : outbox->take()) {
    // Looking up a new channel inserts false, so its first message passes; after its end, no
    // further message may arrive.
    ASSERT_FALSE(ended[m.id]);
    if (m.kind == Kind::end) {
      EXPECT_EQ(m.index, 1000u);
      ended[m.id] = true;
      continue;
    }
    EXPECT_EQ(m.index, next[m.id]);
    EXPECT_EQ(m.payload, std::to_string(next[m.id]));
    ++next[m.id];
  }
  EXPECT_EQ(ended.size(), 4u);
}

// Destroying an unanswered resolver queues a failure in its place, so the page is not left
// waiting. Once answered, a second answer is ignored and destruction adds nothing, which leaves
// two messages for the two resolvers.
TEST(Outbox, AResolverDroppedUnansweredAnswersOnceAndAClosedOutboxRefuses) {
  auto outbox = std::make_shared<Outbox>(nullptr);
  { OutboxResolver dropped(outbox, 1); }
  {
    OutboxResolver answered(outbox, 2);
    answered.answer(true, "1");
    answered.answer(true, "2");
  }
  auto messages = outbox->take();
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].payload, json(kDroppedCallText).dump());
  EXPECT_FALSE(messages[0].ok);
  EXPECT_EQ(messages[1].payload, "1");
  outbox->close();
  // After close() a push reports false and queues nothing.
  EXPECT_FALSE(outbox->push_answer(3, true, "null"));
  EXPECT_TRUE(outbox->take().empty());
}

TEST(PageRequest, ParsesCallsAndRefusesWhatCannotBeAnswered) {
  auto ok = parse_page_request(R"({"id":5,"cmd":"project_list","args":{"a":1}})");
  ASSERT_TRUE(ok.has_value());
  EXPECT_EQ(ok->id, 5u);
  EXPECT_EQ(ok->command, "project_list");
  EXPECT_EQ(ok->args, json({{"a", 1}}));
  // A refusal is answerable only if a usable id was found: plain text has none and -1 is not an
  // unsigned number, while the request below lacks only its command and keeps id 9.
  EXPECT_FALSE(parse_page_request("not json").error().answerable);
  EXPECT_FALSE(parse_page_request(R"({"id":-1,"cmd":"x"})").error().answerable);
  auto no_cmd = parse_page_request(R"({"id":9})");
  EXPECT_TRUE(no_cmd.error().answerable);
  EXPECT_EQ(no_cmd.error().id, 9u);

  EXPECT_TRUE(is_application_page("zoq-app://localhost/index.html"));
  EXPECT_TRUE(is_application_page("zoq-app://localhost"));

  // The scheme and the host must match exactly: a longer scheme, another host, a host that merely
  // starts with localhost, a port or a user part is refused.
  for (const char* uri : {"file:///tmp/x.html", "https://example.com/", "zoq-app:/x", "zoq-appx://a", "about:blank",
                          "zoq://projects", "", "zoq-app://evil.example/index.html",
                          "zoq-app://localhost.evil.example/", "zoq-app://localhost:8080/", "zoq-app://user@localhost/"})
    EXPECT_FALSE(is_application_page(uri)) << uri;
}

// What JSON.stringify writes for a lone surrogate, bytes that are not UTF-8
// and a number past the double range all fail to parse; the call is still
// answered by the id the text carries, wherever the fault stands.
TEST(PageRequest, AnswersAnUnreadableMessageByTheIdItCarries) {
  struct Case {
    std::string text;
    // Empty means that no answer may be queued.
    std::optional<std::uint64_t> id;
  };
  // 1e400 makes otherwise well-formed texts fail to parse, so the rules for the id alone decide.
  // It must be a top-level key of an object and a whole number in 64 bits: 18446744073709551615 is
  // accepted, one more is not. Nested ids, and an id quoted inside a string, are passed over.
  const std::vector<Case> cases = {
      {R"({"id":11,"cmd":"project_list","args":{"name":"\ud800"}})", 11},
      {R"({"cmd":"project_list","args":{"name":"a\udc00b","nested":[{"id":4}]},"id":12})", 12},
      {"{\"id\":13,\"cmd\":\"project_list\",\"args\":{\"name\":\"\xff\xfe\"}}", 13},
      {R"({ "args" : {"size":1e400, "text":"}{\"id\":9"}, "id" : 18446744073709551615 })", UINT64_MAX},
      {R"({"id":14.5,"args":{"n":1e400}})", std::nullopt},
      {R"({"id":18446744073709551616,"args":{"n":1e400}})", std::nullopt},
      {R"({"id":-1,"args":{"n":1e400}})", std::nullopt},
      {R"({"id":"7","args":{"n":1e400}})", std::nullopt},
      {R"({"args":{"id":7,"n":1e400}})", std::nullopt},
      {R"([{"id":7,"n":1e400}])", std::nullopt},
      {R"({"id":007,"args":{}})", std::nullopt},
      {"{\"id\":1", std::nullopt},
  };
  auto outbox = std::make_shared<Outbox>(nullptr);
  asio::thread_pool pool(1);
  SharedStates states;
  // With no commands in the table, the messages seen below can come only from the refusal of the
  // text.
  const std::vector<CommandSpec> table;
  Dispatcher dispatcher(table, states, pool);
  const FacilityRoute route;
  for (const Case& c : cases) {
    const auto parsed = parse_page_request(c.text);
    ASSERT_FALSE(parsed.has_value()) << c.text;
    EXPECT_EQ(parsed.error().answerable, c.id.has_value()) << c.text;
    dispatch_page_message(c.text, true, route, dispatcher, outbox, nullptr, nullptr);
    // take() also empties the outbox shared by the cases, so a message counted here belongs to
    // this case.
    const auto messages = outbox->take();
    if (!c.id) {
      EXPECT_TRUE(messages.empty()) << c.text;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << c.text;
    EXPECT_EQ(messages[0].id, *c.id);
    EXPECT_FALSE(messages[0].ok);
    EXPECT_EQ(json::parse(messages[0].payload),
              json({{"code", "invalid_input"}, {"message", std::string(kUnreadableMessageText)}}));
  }
}

// A message over the limit is refused unparsed, well formed or not, by the id
// the page writes first; one of exactly the limit is still read (here, found
// unreadable at its start, so no long parse is needed to show it).
TEST(PageRequest, AnswersAnOversizedMessageByTheIdAtItsStart) {
  // Fills the middle with x so that the result is exactly total bytes long. The total must be at
  // least the two lengths together, as the unsigned subtraction would otherwise wrap to a huge
  // count.
  const auto padded = [](std::string head, std::size_t total, std::string tail) {
    head.append(total - head.size() - tail.size(), 'x');
    return head + tail;
  };
  const std::string head = R"({"id":3,"cmd":"lifecycle_status","args":{"pad":")";
  const std::string unreadable = R"({"id":4,"cmd":"\ud800","args":{"pad":")";
  struct Case {
    std::string text;
    std::optional<std::uint64_t> id;
    // Cases that give no text expect the oversize answer; only the one at exactly the limit
    // overrides it.
    std::string_view answer = kOversizedMessageText;
  };
  // The same unreadable head is used on both sides of the limit: one byte over gets the oversize
  // text, exactly at it gets the parse error. In the case 16 bytes over, the 10-byte tail begins 6
  // bytes past the limit, so its id lies wholly beyond it.
  const std::vector<Case> cases = {
      {padded(head, kMaxPageMessageBytes + 1, "\"}}"), 3},
      {padded(unreadable, kMaxPageMessageBytes + 1, "\"}}"), 4},
      {padded(unreadable, kMaxPageMessageBytes, "\"}}"), 4, kUnreadableMessageText},
      // The id stands past the limit, or nowhere: nothing to answer.
      {padded(R"({"cmd":"x","args":{"pad":")", kMaxPageMessageBytes + 16, "\"},\"id\":5}"), std::nullopt},
      {padded(R"({"cmd":"x","args":{"pad":")", kMaxPageMessageBytes + 1, "\"}}"), std::nullopt},
  };
  auto outbox = std::make_shared<Outbox>(nullptr);
  asio::thread_pool pool(1);
  SharedStates states;
  const std::vector<CommandSpec> table;
  Dispatcher dispatcher(table, states, pool);
  const FacilityRoute route;
  for (const Case& c : cases) {
    // Failure messages print only the first 24 bytes, since the texts are as long as the limit or
    // longer.
    const std::string_view start = std::string_view(c.text).substr(0, 24);
    dispatch_page_message(c.text, true, route, dispatcher, outbox, nullptr, nullptr);
    const auto messages = outbox->take();
    if (!c.id) {
      EXPECT_TRUE(messages.empty()) << start;
      continue;
    }
    ASSERT_EQ(messages.size(), 1u) << start;
    EXPECT_EQ(messages[0].id, *c.id);
    EXPECT_FALSE(messages[0].ok);
    EXPECT_EQ(json::parse(messages[0].payload), json({{"code", "invalid_input"}, {"message", std::string(c.answer)}}))
        << start << " " << c.text.size();
  }
}

}  // namespace
}  // namespace zoq::desktop::bridge
