// Managed installations published for real, for the maintenance tests: the
// signed-release fixture's archives (read from their source directory, as a
// download would have cached them) installed and registered through the
// installation journal into a real application state and database.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zoq/core/application_state.hpp"
#include "zoq/core/install/installation_journal.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/testing/engine_release.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::core::maintenance::test {

namespace fs = std::filesystem;

// One home with its state, the fixture's release written to "source" and
// nothing installed yet.
struct PublishedHome {
  PublishedHome() {
    paths = ApplicationPaths::under(dir / "data", dir / "config", dir / "cache");
    if (auto made = create_application_directories(paths); !made) throw std::runtime_error(made.error().display());
    auto opened = open_application_storage(paths);
    if (!opened) throw std::runtime_error(opened.error().display());
    state.emplace(std::move(*opened));
    engine = testing::write_engine_release(dir / "source");
    release.emplace(zoq::testing::verified_engine_release(engine, dir / "source"));
  }

  // A new managed installation of `selection` (its closure is installed).
  install::CreatedInstallation install(const std::vector<std::string>& selection = {"runtime"}) {
    return install_from(engine, dir / "source", selection);
  }
  // The same from another release, written under `source`.
  install::CreatedInstallation install_from(const testing::EngineRelease& from, const fs::path& source,
                                            const std::vector<std::string>& selection) {
    const distribution::repository::VerifiedRelease verified{*distribution::validated_release_manifest(from.manifest),
                                                             from.release_target,
                                                             testing::read_file(source / from.release_target.path)};
    auto plan = distribution::plan_release_installation(from.manifest, selection);
    std::vector<distribution::VerifiedArchive> archives;
    for (const auto& target : plan.value().archives)
      archives.push_back({target, source / target.path, LockFile{}});
    auto created = install::create_installation_job(*state, verified, selection, std::move(archives), ~0ull);
    if (!created) throw std::runtime_error(created.error().display());
    return std::move(*created);
  }

  const storage::Pool& pool() const { return state->pool; }
  fs::path engines() const { return paths.data / "engines"; }

  template <class F>
  void sql(F&& job) {
    auto done = state->pool.call(std::forward<F>(job));
    ASSERT_TRUE(done) << done.error().display();
  }
  void exec(const std::string& text) {
    sql([&](storage::Connection& c) { return c.execute_batch(text); });
  }

  testing::TempDir dir;
  ApplicationPaths paths;
  std::optional<ApplicationState> state;
  testing::EngineRelease engine;
  std::optional<distribution::repository::VerifiedRelease> release;
};

class PublishedFixture : public ::testing::Test, public PublishedHome {};

}  // namespace zoq::core::maintenance::test
