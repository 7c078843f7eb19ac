// The saved repository choice and the openers of the application, on a real
// database and repositories signed by the TUF peer.
#include <gtest/gtest.h>

#include <string>

#include "zoq/core/application_state.hpp"
#include "zoq/core/repository/repository_access.hpp"
#include "zoq/distribution/repository/verified_release.hpp"
#include "zoq/storage/connection.hpp"
#include "zoq/testing/https_server.hpp"
#include "zoq/testing/signed_release_repository.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core {
namespace {

namespace fs = std::filesystem;
using distribution::Channel;
using distribution::repository::repository_preferences_fields;
using distribution::repository::repository_preferences_from_json;
using distribution::repository::root_identity;

// Folds both results into one string, the error text or the record written out again. A table row
// then needs a single expected column, and each accepted text is also checked for how it is
// written back.
std::string read_outcome(std::string_view text) {
  auto saved = repository_preferences_from_json(text);
  if (!saved) return saved.error().display();
  return *repository_preferences_fields(*saved);
}

TEST(SavedRepositoryText, ReadsTheGeneralJsonFormAndWritesItsFixedOrder) {
  // The fixed order is source, trusted_root, channel, root_identity. Texts that spell the same
  // record differently have to come out as exactly this one.
  const std::string compact =
      R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r.json","channel":"preview","root_identity":"ab"})";
  // Errors about a field or variant give the column where the whole text ends, not that of the
  // faulty value: {} reports column 2. A syntax error gives the place itself: compact has 105
  // characters, so in compact + " x" the stray x stands at column 107. Errors about repeated
  // fields and nesting carry no position.
  struct Case {
    std::string text, expected;
  } cases[] = {
      {compact, compact},
      {R"({"root_identity":"ab","channel":"preview","trusted_root":"/r.json","extra":1,"source":{"path":"/m","kind":"local"}})"
       " \n\t",
       compact},
      {R"({"source":["https","https://r.example/"],"trusted_root":"/r","channel":"nightly","root_identity":"x"})",
       R"({"source":{"kind":"https","url":"https://r.example/"},"trusted_root":"/r","channel":"nightly","root_identity":"x"})"},
      {"{}", "missing field `source` at line 1 column 2"},
      {compact + " x", "syntax error while parsing value - invalid literal; last read: '\"ab\"} x'; expected end of input at line 1 column 107"},
      {R"({"source":{"kind":"local","path":"/m","url":"u"},"trusted_root":"/r","channel":"stable","root_identity":"x"})",
       "unknown field `url`, expected `path` at line 1 column 108"},
      {R"({"source":{"kind":"ftp","path":"/m"},"trusted_root":"/r","channel":"stable","root_identity":"x"})",
       "unknown variant `ftp`, expected `local` or `https` at line 1 column 96"},
      {R"({"source":{"kind":"HTTPS","url":"u"},"trusted_root":"/r","channel":"stable","root_identity":"x"})",
       "unknown variant `HTTPS`, expected `local` or `https` at line 1 column 96"},
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r","channel":"Stable","root_identity":"x"})",
       "unknown variant `Stable`, expected one of `stable`, `preview`, `candidate`, `nightly` at line 1 column 98"},
      // The channel's other form, as download requests and arguments take it.
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r.json","channel":{"preview":null},"root_identity":"ab"})",
       compact},
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r","channel":{"preview":1},"root_identity":"x"})",
       "invalid type: integer `1`, expected unit at line 1 column 103"},
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r","channel":{"Preview":null},"root_identity":"x"})",
       "unknown variant `Preview`, expected one of `stable`, `preview`, `candidate`, `nightly` at line 1 column 106"},
      // Stored text sees repeats: a record key or the source's tag or field
      // twice fails; a repeated key the record ignores stays ignored.
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r.json","channel":"stable","channel":"preview","root_identity":"ab"})",
       "duplicate field `channel`"},
      {R"({"source":{"kind":"local","kind":"https","path":"/m"},"trusted_root":"/r","channel":"stable","root_identity":"x"})",
       "duplicate field `kind`"},
      {R"({"source":{"kind":"local","path":"/a","path":"/m"},"trusted_root":"/r","channel":"stable","root_identity":"x"})",
       "duplicate field `path`"},
      {R"({"source":{"kind":"local","path":"/m"},"trusted_root":"/r","channel":{"stable":null,"stable":null},"root_identity":"x"})",
       "duplicate field `stable`"},
      {R"({"extra":1,"extra":2,"source":{"kind":"local","path":"/m"},"trusted_root":"/r.json","channel":"preview","root_identity":"ab"})",
       compact},
      // Nesting past 128 levels fails, even inside a key the record skips.
      {R"({"extra":)" + std::string(128, '[') + std::string(128, ']') + "}", "recursion limit exceeded"},
  };
  for (const auto& c : cases) EXPECT_EQ(read_outcome(c.text), c.expected) << c.text;
  // 128 levels in all still read.
  const std::string deep = R"({"extra":)" + std::string(127, '[') + std::string(127, ']') +
                           R"(,"source":{"kind":"local","path":"/m"},"trusted_root":"/r.json","channel":"preview","root_identity":"ab"})";
  // The outer object is the first level and the 127 arrays make up the rest, 128 in all. The
  // refused row above has 128 arrays inside its object, which makes 129.
  EXPECT_EQ(read_outcome(deep), compact);
}

// Holds an opened application database and a generated signed repository. Tests put a choice into
// the settings row with save() or save_mirror() and then open the repository from it. The trusted
// root is a separate copy, so a test can change it without touching the repository.
class RepositoryAccessTest : public ::testing::Test {
 protected:
  RepositoryAccessTest() {
    paths_ = ApplicationPaths::under(dir_ / "data", dir_ / "config", dir_ / "cache");
    // The directories have to exist before the storage below is opened in them.
    EXPECT_TRUE(create_application_directories(paths_));
    auto state = open_application_storage(paths_);
    // ASSERT macros cannot be used in a constructor, so a failure here throws and keeps the test
    // from running on an empty state_.
    if (!state) throw std::runtime_error(state.error().display());
    state_.emplace(std::move(*state));
    repo_ = testing::generate_signed_repository(dir_ / "gen", testing::valid_release_files());
    testing::write_file(dir_ / "root.json", testing::read_file(repo_ / "root.json"));
  }

  // Writes the raw text without checking it, which lets tests store broken JSON. The UPDATE relies
  // on the settings row with id 1 being there: without it the statement would succeed and change
  // nothing.
  void save(const std::optional<std::string>& text) {
    auto written = state_->pool.call([&](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
      auto statement = c.prepare("UPDATE settings SET distribution_preferences = ? WHERE id = 1");
      if (!statement) return std::unexpected(statement.error());
      if (auto bound = statement->bind(1, text); !bound) return std::unexpected(bound.error());
      return statement->execute();
    });
    // A failed ASSERT returns from this helper alone. The calling test carries on, with the
    // failure recorded.
    ASSERT_TRUE(written.has_value());
  }
  // Saves a local source and the copied root with whatever identity the caller passes, so a test
  // can store one that does not match the root file.
  void save_mirror(const std::string& identity, Channel channel = Channel::preview) {
    SavedRepository saved{{RepositorySource::Kind::Local, (repo_ / "good").string()}, (dir_ / "root.json").string(),
                          channel, identity};
    save(*repository_preferences_fields(saved));
  }

  // Declared first so that it is destroyed last, after the state whose database lies inside it.
  testing::TempDir dir_;
  ApplicationPaths paths_;
  // Optional because the state can only be opened in the constructor's body, after the directories
  // were made.
  std::optional<ApplicationState> state_;
  fs::path repo_;
};

TEST_F(RepositoryAccessTest, RequiresTheSavedRootByItsExactIdentity) {
  save(std::nullopt);
  auto none = require_trusted_repository(*state_);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().display(), "Configure a trusted distribution repository in Settings.");
  // With nothing configured, the refusal comes before any trust state is created on disk.
  EXPECT_FALSE(fs::exists(trust_base_directory(paths_)));

  // Text that is present but unreadable is an error of its own and is not treated as no choice.
  save("{}");
  auto broken = require_trusted_repository(*state_);
  ASSERT_FALSE(broken.has_value());
  EXPECT_EQ(broken.error().display(), "distribution JSON: missing field `source` at line 1 column 2");

  // The identity is computed from the file's exact bytes, so it changes with any byte of the file,
  // even one that JSON ignores.
  const std::string identity = root_identity(testing::read_file(dir_ / "root.json"));
  save_mirror(identity);
  {
    // The open repository holds the provider state exclusively. The second call fails at once with
    // error 11 instead of waiting, and the end of this scope frees the state for the cases below.
    auto opened = require_trusted_repository(*state_);
    ASSERT_TRUE(opened.has_value()) << opened.error().display();
    EXPECT_EQ(opened->second, Channel::preview);  // the saved channel, whatever the caller reads
    EXPECT_EQ(opened->first.identity(), identity);
    // The saved channel does not limit what can be read: preview is saved, and the stable catalog
    // opens as well.
    EXPECT_TRUE(distribution::repository::read_channel_catalog(opened->first, Channel::stable).has_value());
    auto again = require_trusted_repository(*state_);
    ASSERT_FALSE(again.has_value());
    EXPECT_EQ(again.error().display(),
              "invalid distribution metadata: trusted provider state is in use: Resource temporarily unavailable (os error 11)");
  }

  const std::string changed = "The provisioned trust root changed. Review the publisher and save the repository again.";
  // The same digest in capital letters. The refusal shows that identities are compared as exact
  // text, not as hexadecimal values.
  std::string upper = identity;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  save_mirror(upper);
  auto case_only = require_trusted_repository(*state_);
  ASSERT_FALSE(case_only.has_value());
  EXPECT_EQ(case_only.error().display(), changed);

  // Another valid root at the saved path: refused, and its new state is free again.
  save_mirror(identity);
  // A trailing space is legal after a JSON document, so the root still parses, but its bytes and
  // with them its identity differ from the saved ones.
  testing::write_file(dir_ / "root.json", testing::read_file(repo_ / "root.json") + " ");
  auto swapped = require_trusted_repository(*state_);
  ASSERT_FALSE(swapped.has_value());
  EXPECT_EQ(swapped.error().display(), changed);
  // This opener takes no saved identity and therefore accepts the altered root. It would fail with
  // the in-use error if the refused attempt above still held the state.
  EXPECT_TRUE(open_trusted_repository(paths_, {RepositorySource::Kind::Local, (repo_ / "good").string()},
                                      dir_ / "root.json")
                  .has_value());

  auto deleted = state_->pool.call([](storage::Connection& c) -> std::expected<std::int64_t, StorageError> {
    // A missing row is not the same as an empty choice. It is reported as a database failure,
    // without the advice to configure a repository.
    auto statement = c.prepare("DELETE FROM settings");
    if (!statement) return std::unexpected(statement.error());
    return statement->execute();
  });
  ASSERT_TRUE(deleted.has_value());
  auto no_row = require_trusted_repository(*state_);
  ASSERT_FALSE(no_row.has_value());
  EXPECT_TRUE(no_row.error().display().starts_with("database operation failed: ")) << no_row.error().display();
}

// One opener takes a RepositorySource, the other a plain string with an https flag. Both have to
// fail with the same text for the same input.
TEST_F(RepositoryAccessTest, BothOpenersGiveTheSameTexts) {
  testing::HttpsServer server(repo_);
  HttpsClientOptions client;
  // Trusts the test server's own authority, so that connections to it get past TLS and the
  // failures come from the address or the root file.
  client.ca_file = server.ca_file();
  // The rows cover addresses, directories and root files that must be refused. The first differs
  // from the address that opens at the end only by its missing final slash.
  struct Case {
    bool https;
    std::string repository;
    fs::path root;
  } cases[] = {
      {true, server.base_url() + "good", dir_ / "root.json"},
      {true, "https://distribution.zoq-engine.org/", dir_ / "root.json"},
      {true, server.base_url() + "missing/", dir_ / "root.json"},
      {true, server.base_url() + "good/", dir_ / "absent.json"},
      {false, (dir_ / "absent").string(), dir_ / "root.json"},
      {false, (repo_ / "good").string(), repo_ / "good/metadata/1.root.json"},
  };
  for (const auto& c : cases) {
    const RepositorySource source{c.https ? RepositorySource::Kind::Https : RepositorySource::Kind::Local, c.repository};
    // The two calls run one after the other on the same paths, and the by_source result holds an
    // error, not an open repository, when the second starts.
    auto by_source = open_trusted_repository(paths_, source, c.root, client);
    auto by_job = open_trusted_repository_for_job(paths_, c.repository, c.https, c.root.string(), client);
    ASSERT_FALSE(by_source.has_value()) << c.repository;
    ASSERT_FALSE(by_job.has_value()) << c.repository;
    // The texts are compared with each other rather than with a fixed string, so a message may be
    // reworded as long as both openers change together.
    EXPECT_EQ(by_source.error().display(), by_job.error().display());
  }
  // Shows that server, client options and root do work together, so the refusals above come from
  // their own inputs and not from a broken setup.
  auto opened = open_trusted_repository_for_job(paths_, server.base_url() + "good/", true, (dir_ / "root.json").string(), client);
  ASSERT_TRUE(opened.has_value()) << opened.error().display();
  // A repository opened by URL carries its HTTPS side.
  EXPECT_TRUE(opened->https().has_value());
}

}  // namespace
}  // namespace zoq::core
