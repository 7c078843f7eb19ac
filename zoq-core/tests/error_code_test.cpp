/*
 * Checks how errors from several modules, often wrapped in one another, become a stable code, a
 * guidance text, a display text and a cause. Classification looks through the wrappers to the
 * value inside, but some wrappers change the answer for what they hold. Display works in a similar
 * way: some layers pass the inner text on unchanged and others put their own words before it. The
 * expected texts are compared exactly, so any change in wording shows up here.
 */
#include "zoq/core/error_code.hpp"

#include <gtest/gtest.h>

namespace zoq::core {
namespace {

using distribution::DistributionError;
using distribution::ZipError;
using storage::StorageError;

IoError io(int code) { return IoError::from_errno(code); }

TEST(ErrorCode, NamesGuidanceAndJson) {
  EXPECT_EQ(error_code_name(ErrorCode::recovery_required), "recovery_required");
  EXPECT_EQ(error_code_json(ErrorCode::internal), "\"internal\"");
  // A missing row is classified first, and the JSON then holds the code followed by its guidance,
  // in that order.
  EXPECT_EQ(error_descriptor_json(describe_error(StorageError::row_not_found())),
            "{\"code\":\"storage\",\"guidance\":\"Check the Launcher database and local storage.\"}");
  EXPECT_EQ(error_code_guidance(ErrorCode::trust),
            "Verify the publisher trust configuration and current signed metadata. Do not bypass verification.");
}

TEST(ErrorCode, ClassificationFollowsWrappedValues) {
  // An ENOENT inside three wrappers. The "five levels" case adds a maintenance layer and must
  // still yield not_found.
  const ProjectError deep = ProjectError(EngineError(DistributionError(io(ENOENT))));
  // Neighbouring cases differ on purpose. EWOULDBLOCK alone is busy, but the same errno with kind
  // Other is io, so the kind decides and not the number. A zip error is internal by itself and
  // integrity inside a distribution error. A failed registration is recovery_required although it
  // holds a storage error.
  const struct {
    const char* name;
    ErrorCode got;
    ErrorCode want;
  } cases[] = {
      {"would block", classify_error(DownloadJobError(io(EWOULDBLOCK))), ErrorCode::busy},
      {"held lock", classify_error(InstallError(IoError::from_errno_with_kind(EWOULDBLOCK, IoErrorKind::Other))),
       ErrorCode::io},
      {"EINTR", classify_error(io(EINTR)), ErrorCode::io},
      {"EEXIST", classify_error(io(EEXIST)), ErrorCode::invalid_input},
      {"interrupted kind", classify_error(IoError::custom(IoErrorKind::Interrupted, "x")), ErrorCode::cancelled},
      {"EACCES in distribution", classify_error(DistributionError(io(EACCES))), ErrorCode::permission_denied},
      {"zip inside distribution", classify_error(DistributionError(ZipError("bad"))), ErrorCode::integrity},
      {"bare zip", classify_error(ZipError("bad")), ErrorCode::internal},
      {"bare task", classify_error(TaskFailure::cancelled(3)), ErrorCode::internal},
      {"registration", classify_error(MaintenanceError(InstallError::registration("/p", StorageError::row_not_found()))),
       ErrorCode::recovery_required},
      {"install path", classify_error(InstallError::path("/p")), ErrorCode::invalid_input},
      {"install task", classify_error(InstallError(TaskFailure::cancelled(1))), ErrorCode::internal},
      {"five levels", classify_error(MaintenanceError(deep)), ErrorCode::not_found},
      {"storage deep", classify_error(RemovalError(InstallError(StorageError::invalid_theme("x")))), ErrorCode::storage},
      {"no journal", classify_error(MaintenanceError::no_journal(4)), ErrorCode::blocked},
      {"removal blocked", classify_error(RemovalError::blocked("in use")), ErrorCode::blocked},
      {"removal json", classify_error(RemovalError(JsonError("x"))), ErrorCode::metadata},
      {"engine invalid", classify_error(EngineError::invalid("x")), ErrorCode::invalid_input},
      {"download invalid", classify_error(DownloadJobError::invalid("")), ErrorCode::invalid_input},
      {"support worker", classify_error(SupportError(TaskFailure::cancelled(1))), ErrorCode::internal},
      {"trust", classify_error(DistributionError::trust("x")), ErrorCode::trust},
      {"app storage", classify_error(ApplicationError(StorageError::row_not_found())), ErrorCode::storage},
      {"erased", classify_error_source(static_cast<const ErrorSource&>(MaintenanceError(deep))), ErrorCode::not_found},
  };
  // Non-fatal checks let every case run, and the name tells which one failed.
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
}

TEST(ModuleErrors, DisplayAndCauseConventions) {
  const auto pool_timeout = StorageError::database(storage::kPoolTimedOut);
  // The maintenance layer adds no words of its own; the text about the published path comes from
  // the install error, followed by the storage error's text.
  const MaintenanceError nested(InstallError::registration("/opt/zoq", pool_timeout));
  EXPECT_EQ(nested.display(),
            "verified installation published at /opt/zoq, but registration failed: database operation failed: "
            "pool timed out while waiting for an open connection");
  // The cause is the storage error and not the install error, because the outer layer hands on the
  // cause of what it wraps.
  EXPECT_EQ(dynamic_cast<const StorageError*>(nested.cause())->display(), pool_timeout.display());

  const auto failure = TaskFailure::cancelled(9);
  // One failure seen through four modules: the project error shows it bare and has no cause, while
  // the other three each put their own prefix before it.
  EXPECT_EQ(ProjectError(failure).display(), "task 9 was cancelled");
  EXPECT_EQ(ProjectError(failure).cause(), nullptr);
  EXPECT_EQ(EngineError(failure).display(), "background task failed: task 9 was cancelled");
  EXPECT_EQ(SupportError(failure).display(), "support worker failed: task 9 was cancelled");
  EXPECT_EQ(RemovalError(failure).display(), "removal worker failed: task 9 was cancelled");
  EXPECT_EQ(MaintenanceError::no_journal(42).display(), "managed installation has no completed authenticated journal: 42");
  EXPECT_EQ(DownloadJobError::invalid("").display(), "");
  // The path is shown quoted and escaped: the quote gets a backslash and the invalid byte is
  // spelled out as \xFF, so the message itself stays readable text.
  EXPECT_EQ(InstallError::path(std::filesystem::path("/a\"\xFF")).display(),
            "published installation path is not valid Unicode: \"/a\\\"\\xFF\"");

  // Transparent layers expose the wrapped error's own cause.
  const EngineError engine(StorageError::row_not_found());
  // The cause is the database error beneath the storage error, not the storage error itself, whose
  // text already is the engine error's text.
  EXPECT_NE(dynamic_cast<const storage::DatabaseError*>(engine.cause()), nullptr);
  const ApplicationError app(StorageError::invalid_theme("blue"));
  EXPECT_EQ(app.display(), "invalid persisted theme: blue");
  // An invalid theme has no underlying error, so there is nothing to pass on.
  EXPECT_EQ(app.cause(), nullptr);
  EXPECT_EQ(RemovalError::blocked("x").debug(), "Blocked(\"x\")");
}

TEST(DistributionError, DisplayTexts) {
  // An empty message still leaves the prefix with its trailing space.
  EXPECT_EQ(DistributionError::invalid("").display(), "invalid distribution metadata: ");
  EXPECT_EQ(DistributionError(JsonError("expected value", 1, 3)).display(),
            "distribution JSON: expected value at line 1 column 3");
  // Without a position the display leaves out line and column, while the debug form below still
  // prints both as 0.
  EXPECT_EQ(DistributionError(JsonError("missing field `sha256`")).display(),
            "distribution JSON: missing field `sha256`");
  EXPECT_EQ(DistributionError(JsonError("x")).debug(), "Json(Error(\"x\", line: 0, column: 0))");
  // A true condition succeeds and the message goes unused; a false one turns the message into an
  // invalid-metadata error.
  EXPECT_TRUE(distribution::ensure_metadata(true, "m"));
  EXPECT_EQ(distribution::ensure_metadata(false, "bad").error().display(), "invalid distribution metadata: bad");
}

}  // namespace
}  // namespace zoq::core
