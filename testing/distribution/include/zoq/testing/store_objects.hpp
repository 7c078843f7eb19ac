// Installed objects written straight into a package store as a finished
// installation leaves them: the object directory with its metadata documents
// and payload files, the digest's inventory record and the object's lease
// file. For maintenance tests that need objects in odd states (no record, a
// record naming another copy, no lease) and for benchmarks that need
// thousands of objects faster than real installations make them.
#pragma once

#include <filesystem>
#include <optional>
#include <set>
#include <string>

#include "zoq/distribution/content/content_package.hpp"
#include "zoq/distribution/plugin/verified_plugin_package.hpp"
#include "zoq/distribution/store/package_store.hpp"
#include "zoq/testing/signed_packages.hpp"

namespace zoq::testing {

struct PlacedObjectOptions {
  // The copy's UUID; empty draws the next of a process-wide sequence.
  std::string uuid{};
  // The inventory record's `directory`: this copy when empty, another UUID to
  // make this copy non-current, nullopt for no record at all.
  std::optional<std::string> record_directory = std::string();
  std::set<std::string> repositories = {std::string(64, 'a')};
  bool lease = true;
};

struct PlacedObject {
  std::string digest;
  std::string name;  // <digest>-<uuid>
  std::filesystem::path path;
  std::filesystem::path lease;
  // Plugin objects: what a repository signed, for building locks over them.
  distribution::VerifiedPluginPackage package;
};

// The plugin manifest's target filled in, the inventory made from
// default_plugin_payload(); the artifact defaults to valid_plugin_artifact.
PlacedObject place_plugin_object(const distribution::PackageStore& store, distribution::PluginManifest manifest,
                                 const PlacedObjectOptions& options = {});
PlacedObject place_plugin_object(const distribution::PackageStore& store, distribution::PluginManifest manifest,
                                 distribution::PluginArtifact artifact, const PlacedObjectOptions& options = {});

// The package's inventory made from default_content_payload(), written below
// the object's "project" directory.
PlacedObject place_content_object(const distribution::PackageStore& store, distribution::ContentPackage package,
                                  const PlacedObjectOptions& options = {});
// The same with the project files given.
PlacedObject place_content_object(const distribution::PackageStore& store, distribution::ContentPackage package,
                                  const std::vector<PayloadFile>& payload, const PlacedObjectOptions& options = {});

}  // namespace zoq::testing
