/*
 * Checks how failures become the code and message pair that a command answers with, and which of
 * them leave a warning in the log. Engine, shell and runtime errors take the general conversion,
 * which logs once, while domain constructors set a fixed code and stay silent. Later tests follow
 * both kinds through ZOQ_TRY into a CommandReply and its JSON, then check text that is not UTF-8
 * and the poisoned state behind several of the errors.
 */
#include "commands/command_error.hpp"

#include <cerrno>
#include <stdexcept>

#include <gtest/gtest.h>

#include "commands/command_reply.hpp"
#include "lifecycle/lifecycle.hpp"
#include "zoq/base/poisonable.hpp"
#include "zoq/base/try.hpp"
#include "log_capture.hpp"

namespace zoq::desktop {
namespace {

using testing::LogCapture;

TEST(CommandError, GeneralConversionTakesCodeFromCauseAndTextFromOuterErrorAndWarnsOnce) {
  LogCapture capture;
  core::EngineError wrapped(IoError::from_errno(ENOENT));
  // The text is taken before the move, because the error must not be relied on afterwards.
  const std::string outer_text = wrapped.display();
  CommandError error = engine_error_to_command_error(std::move(wrapped));
  EXPECT_EQ(error.code, "not_found");
  EXPECT_EQ(error.message, outer_text);

  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].level, log::Level::Warn);
  EXPECT_EQ(events[0].target, "zoq_launcher");
  EXPECT_EQ(events[0].message, "desktop command failed");
  EXPECT_EQ(events[0].fields, " code=\"not_found\"");
}

TEST(CommandError, ShellAndRuntimeFailuresAreInternalThroughTheGeneralConversion) {
  LogCapture capture;
  EXPECT_EQ(channel_recv_error_to_command_error({}), (CommandError{"internal", "channel closed"}));
  EXPECT_EQ(dialog_path_error_to_command_error({}), (CommandError{"internal", "URL is not a valid path"}));
  const CommandError join = join_error_to_command_error(TaskFailure::cancelled(7));
  EXPECT_EQ(join.code, "internal");
  EXPECT_EQ(join.message, TaskFailure::cancelled(7).display());
  // One warning for each of the three conversions above; calling display() adds none.
  EXPECT_EQ(capture.count("desktop command failed"), 3u);
}

TEST(CommandError, DomainConstructorsFixTheirCodeAndLogNothing) {
  LogCapture capture;
  const std::string poisoned = "poisoned lock: another task failed inside";
  EXPECT_EQ(poisoned.size(), 41u);
  const struct {
    CommandError error;
    std::string_view code;
    std::string message;
  } cases[] = {
      {distribution_command_error("An installation is already active"), "distribution",
       "An installation is already active"},
      {distribution_state_poisoned_error({}), "distribution", poisoned},
      {lifecycle_state_poisoned_error({}), "lifecycle", poisoned},
      {launcher_update_command_error("Update transfer failed"), "launcher_update", "Update transfer failed"},
      {update_state_poisoned_error({}), "launcher_update", poisoned},
      {update_join_error_to_command_error(TaskFailure::cancelled(3)), "launcher_update",
       TaskFailure::cancelled(3).display()},
      {platform_command_error("Selected path is not Unicode"), "platform", "Selected path is not Unicode"},
      {platform_state_poisoned_error({}), "platform", poisoned},
      {dialog_path_error_to_platform_error({}), "platform", "URL is not a valid path"},
  };
  // The same cause can carry different codes: the dialog path error is "platform" here but
  // "internal" through the general conversion, with identical text.
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.code, c.code);
    EXPECT_EQ(c.error.message, c.message);
  }
  EXPECT_TRUE(capture.events().empty());
}

// A handler written as the command modules write theirs: one line per
// fallible call.
CommandReply propagating_handler(int step) {
  using Result = std::expected<int, core::EngineError>;
  // ZOQ_TRY yields the value on success and otherwise returns from the handler with the error
  // converted to a reply. Steps 0, 1 and 2 each fail at their own line, and any other step gets
  // through with 4.
  const int value = ZOQ_TRY(step == 0 ? Result(std::unexpected(core::EngineError(IoError::from_errno(ENOENT)))) : Result(4));
  // A refusal converts without help and brings the "lifecycle" code with it.
  ZOQ_TRY(step == 1 ? std::expected<void, LifecycleRefusal>(std::unexpected(LifecycleRefusal{kQuitBlocked}))
                    : std::expected<void, LifecycleRefusal>());
  // Poisoned does not say which state broke, so in_domain supplies the code before the error
  // propagates.
  ZOQ_TRY(in_domain(domain_code::platform,
                    step == 2 ? std::expected<void, Poisoned>(std::unexpected(Poisoned{})) : std::expected<void, Poisoned>()));
  return nlohmann::ordered_json(value);
}

std::expected<int, CommandError> propagating_function() {
  // The same macro works where the return type is std::expected: the error always leaves here, so
  // the addition is not reached.
  const int value = ZOQ_TRY(std::expected<int, core::ApplicationError>(
      std::unexpected(core::ApplicationError(IoError::from_errno(EACCES)))));
  return value + 1;
}

TEST(CommandError, HandlersPropagateModuleErrorsRefusalsAndDomainFailuresWithTry) {
  LogCapture capture;
  const std::string not_found = core::EngineError(IoError::from_errno(ENOENT)).display();
  const struct {
    int step;
    bool ok;
    std::string json;
    std::size_t warnings;
  } cases[] = {
      {0, false, nlohmann::ordered_json({{"code", "not_found"}, {"message", not_found}}).dump(), 1},
      {1, false, R"({"code":"lifecycle","message":"Quit blocked while Launcher operations are active"})", 0},
      {2, false, R"({"code":"platform","message":"poisoned lock: another task failed inside"})", 0},
      {3, true, "4", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.step);
    // The capture spans all cases, so only the difference counts. Step 0 raises the total from 0
    // to 1; step 1 starts at 1 and must stay there.
    const std::size_t before = capture.count("desktop command failed");
    EXPECT_EQ(propagating_handler(c.step).answer(), std::make_pair(c.ok, c.json));
    EXPECT_EQ(capture.count("desktop command failed") - before, c.warnings);
  }
  const auto failed = propagating_function();
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().code, "permission_denied");
}

TEST(CommandError, JsonHasBothMembersInOrderEvenWithAnEmptyMessage) {
  EXPECT_EQ(command_error_json({"busy", ""}), R"({"code":"busy","message":""})");
  EXPECT_EQ(command_error_json({"not_found", "a \"b\"\n"}), R"({"code":"not_found","message":"a \"b\"\n"})");
}

TEST(CommandReply, BytesThatAreNotUtf8NeverTurnTheAnswerIntoAnExceptionText) {
  const auto error = CommandReply(CommandError{"metadata", "unlisted path: a\xFF"}).answer();
  EXPECT_FALSE(error.first);
  // The stray byte becomes the three-byte replacement character U+FFFD, so the error keeps its
  // object form and its code.
  EXPECT_EQ(error.second, "{\"code\":\"metadata\",\"message\":\"unlisted path: a\xEF\xBF\xBD\"}") << "the code survives";
  nlohmann::ordered_json result;
  result["root"] = "/data/\xFF";
  // A result is treated more strictly than an error message: invalid text is not replaced but
  // turns the whole answer into a failure, whose JSON is a plain string instead of an object.
  const auto unwritable = CommandReply(std::move(result)).answer();
  EXPECT_FALSE(unwritable.first);
  EXPECT_EQ(unwritable.second, "\"result contains invalid UTF-8 characters\"");
}

TEST(Poisonable, AHolderThatThrowsBreaksTheStateForGood) {
  Poisonable<int> state(1);
  EXPECT_EQ(*state.lock([](int& v) { return ++v; }), 2);
  // The exception reaches the caller unchanged, and the state is poisoned on its way out.
  EXPECT_THROW(state.lock([](int&) -> int { throw std::runtime_error("bug"); }), std::runtime_error);
  // The second round shows that a refused lock does not clear the poison. The callback must not
  // run, since the value may have been left half changed.
  for (int i = 0; i < 2; ++i) {
    bool ran = false;
    auto again = state.lock([&](int&) { ran = true; });
    EXPECT_FALSE(again.has_value());
    EXPECT_FALSE(ran);
  }
  EXPECT_EQ(platform_state_poisoned_error({}).message, "poisoned lock: another task failed inside");
}

}  // namespace
}  // namespace zoq::desktop
