/*
 * Pins how a launch argument or link becomes an activation destination and how the inbox queues
 * those destinations. The table test calls the parser directly with a base folder and a flag; the
 * inbox tests feed whole argument lists through the enqueue calls, then read the head with next()
 * and remove it with acknowledge(). Both inbox calls answer in two layers: the outer result says
 * whether the inbox could answer at all, and the value inside says whether there was a head or
 * whether the id matched it. That is why most checks dereference first.
 */
#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "activation/activation_inbox.hpp"

namespace zoq::desktop {
namespace {

// Folds a refusal and a parsed destination into one text, so the table can state either outcome as
// a plain string.
std::string describe(const std::optional<ActivationDestination>& d) {
  return d ? activation_destination_json(*d).dump() : "rejected";
}

// Each row goes through the parser alone, with no inbox. On lengths: the 4096-byte folder grows by
// the 11 bytes of "/zoqProject" to 4107 and is refused, and in the last row a 4091-byte base, a
// separator and 12 bytes of argument make 4104.
TEST(ActivationArgument, Cases) {
  const std::string uuid_upper = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  const std::string project_link = "zoq://projects/" + uuid_upper + "/plugins";
  const struct {
    std::string argument;
    std::optional<std::string> base;  // owned: a case's base may be built for it
    // True when the argument is the value that followed --project. It is then taken as a project
    // folder, so "/work/game" gains "/zoqProject" while a path already ending in that name is
    // kept, and links are refused.
    bool flag;
    std::string want;
  } cases[] = {
      {"", {}, false, "rejected"},
      {"/" + std::string(4095, 'a'), {}, true, "rejected"},  // 4096 bytes, examined, too long once joined
      {"/" + std::string(4086, 'a') + "/zoqProject", {}, false, "rejected"},  // 4097 bytes
      {"/a/b\tc/zoqProject", {}, false, "rejected"},
      {"/a/\x7f/zoqProject", {}, false, "rejected"},
      {"/a/\xC2\x85/zoqProject", {}, false, "rejected"},
      {"zoq://engine", {}, false, R"({"kind":"workspace","page":"Engine"})"},
      {"zoq://engine/", {}, false, R"({"kind":"workspace","page":"Engine"})"},
      {"zoq://engine//", {}, false, "rejected"},
      {"ZOQ://engine", {}, false, "rejected"},
      {"zoq://Engine", {}, false, "rejected"},
      {"zoq://maintenance", {}, false, R"({"kind":"workspace","page":"Settings"})"},
      {"zoq://settings", {}, false, "rejected"},
      {"zoq:engine", {}, false, "rejected"},
      {"zoq://projects", {}, false, R"({"kind":"workspace","page":"Projects"})"},
      {"zoq://projects/", {}, false, R"({"kind":"workspace","page":"Projects"})"},
      {project_link, {}, false, R"({"kind":"project_plugins","id":"0f8fad5b-d9cb-469f-a165-70867728950e"})"},
      {"zoq://projects/0F8FAD5B-D9CB-469F-A165-70867728950G/plugins", {}, false, "rejected"},
      {"zoq://projects/0F8FAD5BD-9CB-469F-A165-70867728950E/plugins", {}, false, "rejected"},
      {project_link + "/", {}, false, "rejected"},
      {"zoq://projects/" + uuid_upper, {}, false, "rejected"},
      {"zoq://engine", {}, true, "rejected"},
      {"https://example.com/zoqProject", {}, false, "rejected"},
      {"file:///w/zoqProject", {}, false, "rejected"},
      {"--help", {}, false, "rejected"},
      {"-v", {}, true, "rejected"},
      {"/work/game/zoqProject", {}, false, R"({"kind":"project","path":"/work/game/zoqProject"})"},
      {"/work/game", {}, false, "rejected"},
      {"/work/game", {}, true, R"({"kind":"project","path":"/work/game/zoqProject"})"},
      {"/work/game/", {}, true, R"({"kind":"project","path":"/work/game/zoqProject"})"},
      {"/work/game/zoqProject", {}, true, R"({"kind":"project","path":"/work/game/zoqProject"})"},
      {"/work/game/zoqProject/.", {}, false, R"({"kind":"project","path":"/work/game/zoqProject/."})"},
      {"/work/zoqproject", {}, false, "rejected"},
      {"game/zoqProject", "/home/dev", false, R"({"kind":"project","path":"/home/dev/game/zoqProject"})"},
      {"game/zoqProject", "/home/dev/", false, R"({"kind":"project","path":"/home/dev/game/zoqProject"})"},
      {"game/zoqProject", {}, false, "rejected"},
      {"game/zoqProject", "relative/base", false, "rejected"},
      {"game\\zoqProject", "/home/dev", false, "rejected"},  // a backslash is an ordinary character
      {"zoqProject", "/home/\x01", false, "rejected"},
      {"g/zoqProject", "/" + std::string(4090, 'b'), false, "rejected"},
  };
  for (const auto& c : cases) {
    // The view points into the case's own string, which outlives the call; an absent base stays
    // absent rather than becoming an empty one.
    const auto base = c.base ? std::optional<std::string_view>(*c.base) : std::nullopt;
    // The argument is cut to 80 bytes in the failure text because some rows are about 4 KB long.
    EXPECT_EQ(describe(parse_activation_argument(c.argument, base, c.flag)), c.want)
        << c.argument.substr(0, 80) << " flag=" << c.flag;
  }
}

// Ids follow accepted destinations, not arguments. "--project" and "/work/game" together make id
// 1, the first engine link makes id 2, and the two engine links after it name a destination
// already queued, so they are dropped.
TEST(ActivationInbox, StartupProjectFlagAndDuplicates) {
  ActivationInbox inbox;
  const std::vector<std::string> args = {"--project", "/work/game", "zoq://engine", "zoq://engine/", "zoq://engine"};
  inbox.enqueue_startup_arguments(args, "/cwd");
  auto head = *inbox.next();
  ASSERT_TRUE(head);
  EXPECT_EQ(activation_request_json(head).dump(),
            R"({"id":1,"destination":{"kind":"project","path":"/work/game/zoqProject"}})");
  EXPECT_EQ(head->id, (*inbox.next())->id);  // peeking does not consume

  // The same link forwarded again while queued consumes no id.
  const std::vector<std::string> again = {"zoq://engine"};
  inbox.enqueue_forwarded_arguments(again, "/elsewhere");
  // Id 2 is queued but sits behind id 1, so the refusal must leave both in place for the steps
  // below.
  EXPECT_FALSE(*inbox.acknowledge(2));  // not the head
  EXPECT_TRUE(*inbox.acknowledge(1));
  EXPECT_EQ((*inbox.next())->id, 2u);
  EXPECT_TRUE(*inbox.acknowledge(2));
  EXPECT_FALSE(*inbox.next());
  // An id that was already acknowledged is refused once the queue is empty, not accepted a second
  // time.
  EXPECT_FALSE(*inbox.acknowledge(2));

  // Acknowledged destinations may come back, with a new id.
  inbox.enqueue_uri_arguments(again);
  // Getting 3 here proves that neither the repeated links nor the forwarded copy used up an id,
  // and that acknowledged ids are not handed out again.
  EXPECT_EQ((*inbox.next())->id, 3u);
}

TEST(ActivationInbox, SecondLaunchSkipsItsProgramNameAndJoinsItsDirectory) {
  struct Case {
    std::vector<std::string> argv;
    std::optional<std::string> cwd;
    // JSON of the first queued destination, or "null" when the launch queued nothing.
    std::string head;
  };
  const Case cases[] = {
      // Argument 0 is the launching program, even when it looks like a project.
      {{"/opt/zoq/zoqProject"}, "/cwd", "null"},
      {{"zoq-launcher", "game/zoqProject"}, "/home/u", R"({"kind":"project","path":"/home/u/game/zoqProject"})"},
      // Without the launching process's directory a relative path has nothing to join.
      {{"zoq-launcher", "game/zoqProject"}, std::nullopt, "null"},
      {{"zoq-launcher", "--project", "/g"}, std::nullopt, R"({"kind":"project","path":"/g/zoqProject"})"},
      {{}, "/cwd", "null"},
  };
  for (const Case& c : cases) {
    ActivationInbox inbox;
    // An empty argv is a valid input too: there is no program name to skip and nothing is queued.
    enqueue_second_launch(inbox, c.argv, c.cwd);
    auto head = *inbox.next();
    EXPECT_EQ(head ? activation_destination_json(head->destination).dump() : "null", c.head)
        << fmt::format("{}", fmt::join(c.argv, " "));
  }
}

TEST(ActivationInbox, FlagEdgesAndLimits) {
  {
    ActivationInbox inbox;
    // The first flag takes the link as its value, and a link is refused as a project folder; the
    // last flag has no value left. So nothing is queued, and the link is not retried as an
    // ordinary argument.
    const std::vector<std::string> args = {"--project", "zoq://engine", "--project"};
    inbox.enqueue_startup_arguments(args, "/cwd");
    EXPECT_FALSE(*inbox.next());
  }
  {
    ActivationInbox inbox;
    std::vector<std::string> args;
    for (int i = 0; i < 70; ++i) args.push_back(fmt::format("/p/{}/zoqProject", i));
    inbox.enqueue_forwarded_arguments(args, "/cwd");
    std::uint64_t last = 0;
    int count = 0;
    // The loop stops at the empty inner value. Acknowledging inside it is what moves the head on;
    // without that, next() would return id 1 forever.
    while (auto head = *inbox.next()) {
      EXPECT_EQ(std::get<ProjectDestination>(head->destination).path, fmt::format("/p/{}/zoqProject", count));
      last = head->id;
      EXPECT_TRUE(*inbox.acknowledge(head->id));
      ++count;
    }
    // Of 70 distinct projects the first 32 are kept in order, with ids 1 to 32, and the later 38
    // are dropped.
    EXPECT_EQ(count, 32);
    EXPECT_EQ(last, 32u);
  }
  {
    // 64 examined: 40 junk then valid ones beyond argument 64 are never seen.
    ActivationInbox inbox;
    // These fill all 64 examined places, so the valid link pushed next is argument 65. Junk counts
    // towards this limit although it never reaches the queue.
    std::vector<std::string> args(64, "junk");
    args.push_back("zoq://engine");
    inbox.enqueue_startup_arguments(args, "/cwd");
    EXPECT_FALSE(*inbox.next());
  }
  {
    // A full queue drops new links; after one acknowledgement the next gets the next id.
    ActivationInbox inbox;
    std::vector<std::string> args;
    for (int i = 0; i < 32; ++i) args.push_back(fmt::format("/p/{}/zoqProject", i));
    inbox.enqueue_startup_arguments(args, {});
    const std::vector<std::string> link = {"zoq://samples"};
    // Dropped because 32 entries are waiting. It must not use up an id either, or the accepted
    // copy below would not be 33.
    inbox.enqueue_uri_arguments(link);
    EXPECT_TRUE(*inbox.acknowledge(1));
    inbox.enqueue_uri_arguments(link);
    // Removes the remaining projects in queue order, leaving the link as the head.
    for (std::uint64_t id = 2; id <= 32; ++id) EXPECT_TRUE(*inbox.acknowledge(id));
    EXPECT_EQ(activation_request_json(*inbox.next()).dump(),
              R"({"id":33,"destination":{"kind":"workspace","page":"Samples"}})");
  }
}

// Here the outer result is tested without a dereference: a poisoned inbox answers with an error,
// which differs from the empty value of a working one. The enqueue call has no result to check and
// must simply return.
TEST(ActivationInbox, PoisonedStateAnswersErrorsAndDropsBatches) {
  ActivationInbox inbox;
  inbox.poison_for_test();
  const std::vector<std::string> link = {"zoq://engine"};
  inbox.enqueue_uri_arguments(link);
  EXPECT_FALSE(inbox.next());
  EXPECT_FALSE(inbox.acknowledge(1));
}

}  // namespace
}  // namespace zoq::desktop
