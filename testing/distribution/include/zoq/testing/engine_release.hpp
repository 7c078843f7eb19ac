// A signed engine release with real ZIP archives of an engine build layout,
// for the transfer, staging, installation and maintenance tests and
// benchmarks.
//
// `write_engine_release` writes the repository's target files into a source
// directory: "catalog/stable.json", "releases/zoq-1.2.3/release.json" and one
// ZIP per component under "archives/", whose entries are exactly the
// component's file inventory (real sizes, digests and 0644/0755 modes):
//   runtime: bin/zoqEditor.exe, bin/zoqPlayer.exe (#!/bin/sh scripts, 493;
//            the editor's place can be chosen),
//            bin/zoqBuildManifest.json (the release's build), version.txt,
//            Data/Base/engine.pak, and with `padding_bytes` Data/Base/blob.bin
//            of that many pseudo-random bytes (stored, streamed from disk);
//   docs:    docs/index.html;
//   samples: samples/readme.txt (depends on runtime).
// `sign_engine_release` has the TUF peer sign that directory as a repository
// (generate.mjs "files"), served as a local mirror or through HttpsServer.
//
// Throws on any failure: a fixture that cannot be made ends the test.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "zoq/distribution/metadata/target.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/release/release_catalog.hpp"
#include "zoq/distribution/release/release_manifest.hpp"
#include "zoq/distribution/repository/verified_release.hpp"

namespace zoq::testing {

struct EngineReleaseOptions {
  // The engine version: release "zoq-<version>"; a version other than 1.2.3
  // keeps its archives under "archives/zoq-<version>/" so that several
  // releases share one source directory.
  std::string version = "1.2.3";
  std::uint64_t padding_bytes = 0;
  std::uint64_t docs_padding_bytes = 0;  // the same, in docs/blob.bin of "docs"
  std::size_t docs_small_files = 0;      // that many small files under docs/many/ of "docs"
  // That many more small components after "samples", "extra01", "extra02"...,
  // each with one file extras/<id>.txt and no dependency.
  std::size_t extra_components = 0;
  // The release's installation profiles (none by default); their packages are
  // the caller's to publish beside the release (write_target_files).
  std::vector<distribution::InstallationProfile> profiles{};
  // The build's "editor" entry point, its executable (bin/<path>, a script)
  // placed in the named component, "runtime" or "docs"; none leaves the build
  // with the player alone.
  std::optional<distribution::EntryPoint> editor = distribution::EntryPoint{"zoqEditor.exe", "runtime"};
};

struct EngineRelease {
  distribution::ReleaseManifest manifest;
  distribution::Target release_target;
  distribution::Catalog catalog;
  // runtime, docs, samples: the archive targets in manifest order.
  std::vector<distribution::Target> archives;
  // A plan of `archives` (components in the same order).
  distribution::DistributionPlan plan() const;
};

EngineRelease write_engine_release(const std::filesystem::path& source, const EngineReleaseOptions& options = {});

// `release` as the repository would hand it over once verified: its validated
// manifest, signed target and the manifest bytes written under `source`.
distribution::repository::VerifiedRelease verified_engine_release(const EngineRelease& release,
                                                                  const std::filesystem::path& source);

// Rewrites "catalog/stable.json" of `source` to list `releases` in this order.
void write_engine_catalog(const std::filesystem::path& source, const std::vector<const EngineRelease*>& releases);

struct SignedMirror {
  std::filesystem::path trusted_root;  // root.json, version 1
  std::filesystem::path mirror;        // the stage with metadata/ and targets/
};

// Signs every file under `source` into `out`; `consistent` for consistent
// snapshots (target files named "<sha256>.<name>").
SignedMirror sign_engine_release(const std::filesystem::path& out, const std::filesystem::path& source,
                                 bool consistent = false);

}  // namespace zoq::testing
