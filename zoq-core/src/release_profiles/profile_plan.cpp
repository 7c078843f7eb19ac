/*
 * Plans the installation of a release profile and computes the fingerprint that identifies the
 * plan. Plugins become exact requirements, resolved through the signed catalog into a lock;
 * content packages are then read and checked one at a time. Both add digests, names and sizes to
 * the plan. The fingerprint hashes a JSON head naming the release, build and profile, followed by
 * the digests in the order gathered, so the order of the steps is part of its value.
 */
#include "zoq/core/release_profiles/profile_plan.hpp"

#include <openssl/evp.h>

#include <memory>

#include "zoq/core/project/package_plan.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"
#include "zoq/distribution/metadata/json_writer.hpp"
#include "zoq/distribution/content/content_package_rules.hpp"
#include "zoq/distribution/plugin/plugin_compatibility.hpp"
#include "zoq/distribution/plugin/plugin_lock_rules.hpp"
#include "zoq/distribution/plugin/plugin_resolution.hpp"
#include "zoq/distribution/plugin/signed_plugin_index.hpp"
#include "zoq/distribution/release/installation_plan.hpp"
#include "zoq/distribution/repository/request_stop.hpp"

namespace zoq::core {

namespace dist = distribution;

namespace {

// Writes the high half of each byte first, always as two digits: 0x0A gives "0a" and 0xF3 gives
// "f3". The case matters, because installation compares fingerprints byte for byte.
std::string lower_hex(const unsigned char* bytes, unsigned int size) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  out.reserve(size * 2);
  for (unsigned int i = 0; i < size; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0xF]);
  }
  return out;
}

}  // namespace

dist::ProjectPluginRequirements profile_plugin_requirements(const dist::InstallationProfile& profile) {
  dist::ProjectPluginRequirements requirements;
  requirements.schema_version = 1;
  for (const auto& plugin : profile.plugins) {
    dist::PluginDependency dependency;
    dependency.plugin = plugin.id;
    // An exact version leaves the resolver no choice of another release for a plugin the profile
    // names.
    dependency.version.exact = plugin.version;
    dependency.mode = dist::DependencyMode::required;
    requirements.plugins.push_back(std::move(dependency));
  }
  return requirements;
}

std::string profile_fingerprint_head(std::string_view release_id, std::string_view build_id,
                                     const dist::InstallationProfile& profile) {
  std::string head;
  head.reserve(128);
  // The array is put together by hand as ["release","build",{profile}]. Both ids pass through the
  // JSON writer, so a quote or comma inside one is escaped and cannot blur where it ends. Any
  // change of spacing or order here changes every fingerprint.
  head += "[";
  head += dist::write_compact_json(std::string(release_id));
  head += ",";
  head += dist::write_compact_json(std::string(build_id));
  head += ",";
  head += dist::serialize_installation_profile(profile);
  head += "]";
  return head;
}

std::string profile_fingerprint(std::string_view head, const std::vector<std::string>& digests) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr);
  EVP_DigestUpdate(context.get(), head.data(), head.size());
  // The digests follow the head without separators, as if all were one string. Swapping two
  // different digests gives another fingerprint, and with none the hash covers the head alone.
  for (const auto& digest : digests) EVP_DigestUpdate(context.get(), digest.data(), digest.size());
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int size = 0;
  EVP_DigestFinal_ex(context.get(), out, &size);
  // SHA-256 yields 32 bytes, so the text has 64 characters.
  return lower_hex(out, size);
}

std::expected<PlannedProfile, ProjectError> plan_release_profile(const dist::repository::TrustedRepository& repository,
                                                                 const dist::ReleaseManifest& release,
                                                                 const dist::InstallationProfile& profile,
                                                                 const AuthenticatedObjectQuery& has_authenticated_object,
                                                                 const dist::DownloadStop& stop) {
  // Holds a reference to `stop` and works through its lifetime, so it must remain a named local
  // for the whole function.
  const dist::repository::RequestStopScope scope([&stop] { return stop.requested(); });
  // Comes first so that an impossible component set fails before any catalog or package is read;
  // its components are also needed for the content check below.
  auto closure = dist::plan_release_installation(release, profile.components);
  if (!closure) return std::unexpected(ProjectError(std::move(closure).error()));
  const std::string head = profile_fingerprint_head(release.release_id, release.build.build_id, profile);
  std::vector<std::string> digests;
  PlannedProfile planned;
  planned.plan.profile = profile;
  if (!profile.plugins.empty()) {
    const std::string requirements = dist::serialize_project_plugin_requirements(profile_plugin_requirements(profile));
    auto catalog = dist::load_signed_plugin_catalog(repository, release.build);
    if (!catalog) return std::unexpected(ProjectError(std::move(catalog).error()));
    auto lock = dist::resolve_project_plugins(requirements, release.build, *catalog, nullptr, false);
    if (!lock) return std::unexpected(ProjectError(std::move(lock).error()));
    auto roots = project::resolve_locked_package_roots(*lock, release.build, *catalog, has_authenticated_object);
    if (!roots) return std::unexpected(std::move(roots).error());
    // All plugins together contribute this one value, and it must stay ahead of the content
    // digests.
    digests.push_back(roots->fingerprint);
    planned.plan.plugins = std::move(roots->plugins);
    planned.plan.download_bytes = roots->download_bytes;
    planned.plan.installed_bytes = roots->installed_bytes;
    planned.lock = std::move(*lock);
  }
  for (const auto& entry : profile.content) {
    // Asked once per package, so a stop takes effect between packages as well.
    if (stop.requested()) return std::unexpected(ProjectError::invalid("cancelled"));
    auto package = dist::read_signed_content_package(repository, entry.id, entry.version.text(), entry.type);
    if (!package) return std::unexpected(ProjectError(std::move(package).error()));
    if (auto suits = dist::check_content_engine_compatibility(package->content, release.build, closure->components); !suits)
      return std::unexpected(ProjectError(std::move(suits).error()));
    // Added whether or not the store holds the package, so for content the fingerprint does not
    // shift with what is already installed; only the sizes do.
    digests.push_back(package->manifest.sha256);
    // Pushed in step with planned.content below, because the profile description pairs the two
    // lists by index.
    planned.plan.content.push_back(package->content.id + " " + package->content.version.text());
    auto held = has_authenticated_object(package->manifest.sha256);
    if (!held) return std::unexpected(ProjectError(std::move(held).error()));
    // Only missing packages add to the totals, on top of the plugins' share. With 100 bytes of
    // plugin downloads, a missing 40-byte archive holding files of 30 and 50 bytes brings
    // downloads to 140 and adds 80 installed.
    if (!*held) {
      planned.plan.download_bytes += package->content.archive.target.size;
      for (const auto& file : package->content.inventory) planned.plan.installed_bytes += file.size;
    }
    // Moved last, since the lines above still read the package.
    planned.content.push_back(std::move(*package));
  }
  planned.plan.fingerprint = profile_fingerprint(head, digests);
  return planned;
}

// Strings and lists go through the JSON writer for escaping, while the byte counts are written as
// bare numbers.
std::string profile_plan_to_json(const ProfilePlan& plan) {
  std::string out = "{\"profile\":" + dist::serialize_installation_profile(plan.profile);
  out += ",\"fingerprint\":" + dist::write_compact_json(plan.fingerprint);
  out += ",\"plugins\":" + dist::write_compact_json(plan.plugins);
  out += ",\"content\":" + dist::write_compact_json(plan.content);
  out += ",\"download_bytes\":" + std::to_string(plan.download_bytes);
  out += ",\"installed_bytes\":" + std::to_string(plan.installed_bytes);
  return out + "}";
}

}  // namespace zoq::core
