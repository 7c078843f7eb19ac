// The compiled-in application context: identity, the window "main", the page
// policy, facility settings, package information, the resolved grant, the
// window icon and the embedded assets. Built once at start-up on a one-shot
// thread with an 8 MiB stack, then owned read-only by the shell on the main
// thread.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "capability.hpp"
#include "shell/asset_provider.hpp"
#include "shell/asset_table.hpp"

namespace zoq::desktop {

inline constexpr std::string_view kProductName = "ZOQ Launcher";
inline constexpr std::string_view kProductVersion = "0.1.0";
inline constexpr std::string_view kApplicationId = "com.zoqtechnologies.launcher";
inline constexpr std::string_view kPackageName = "zoq-launcher";
// The application's own URI scheme and host: "zoq-app://localhost/index.html".
inline constexpr std::string_view kAssetScheme = "zoq-app";
inline constexpr std::string_view kAssetHost = "localhost";
inline constexpr std::string_view kProductionPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost; img-src 'self' data:; style-src 'self'; "
    "script-src 'self'";
#if defined(ZOQ_DEVELOPMENT_BUILD)
// Development builds only: release builds serve the embedded table alone.
inline constexpr std::string_view kDevelopmentPolicy =
    "default-src 'self'; connect-src ipc: http://ipc.localhost http://127.0.0.1:1420 ws://127.0.0.1:1420; "
    "img-src 'self' data:; style-src 'self' 'unsafe-inline'; script-src 'self' 'unsafe-inline'";
inline constexpr std::string_view kDevelopmentServer = "http://127.0.0.1:1420/";
#endif
inline constexpr std::string_view kFrontendDist = "../dist";
inline constexpr const char* kIconLoadWarning =
    "failed to load the default window icon from the application icon resource: {}";

struct SemanticVersion {
  std::uint32_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
};

struct PackageInfo {
  std::string name;
  SemanticVersion version;
  std::string authors, description;
  std::string package_name;
};

struct WindowConfig {
  std::string label;
  std::string title;
  std::string url;
  double width = 0, height = 0;
  double min_width = 0, min_height = 0;
};

struct RgbaImage {
  int width = 0, height = 0;
  std::vector<std::uint8_t> pixels;  // width * height * 4, rows top down
};

struct ApplicationConfig {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  std::string production_policy;
  std::vector<std::string> packaging_icons;
  nlohmann::ordered_json facility_settings;  // "deep-link", then "updater"
};

struct ApplicationContext {
  ApplicationConfig config;
  PackageInfo package;
  ResolvedGrant grant;
  std::optional<RgbaImage> window_icon;
  shell::AssetProvider assets;

  const WindowConfig& main_window() const { return config.windows.front(); }
};

// Parses "MAJOR.MINOR.PATCH[-pre][+build]".
std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text);

// Decodes the embedded application icon at 32x32 RGBA (Linux reports no
// standard icon size, so the fallback size applies).
std::expected<RgbaImage, std::string> load_window_icon();

// Builds the whole context in one pass; on a failed icon load the warning is
// logged and the context has no icon.
ApplicationContext create_generated_context(const shell::AssetTable& assets);

// Why the context could not be built, and the line that says so on
// standard error.
struct ContextFailure {
  enum class Kind { ThreadNotCreated, BuildFailed };
  Kind kind;
  std::string text;
};
// The exit status of a start that ends with `failure`: 101 when building
// failed on the thread, 1 when the thread could not be created.
int exit_status_of(const ContextFailure& failure);

using ContextBuilder = ApplicationContext (*)(const shell::AssetTable& assets);

// Runs `build` (create_generated_context) on a thread named "gen-context"
// with an 8,388,608-byte stack while the caller waits. Fails with "unable to
// create thread with 8MiB stack" when the thread cannot start, and with
// "failed to create the generated context: " and the reason when the build
// throws (an exception must not end the process on that thread).
std::expected<ApplicationContext, ContextFailure> build_context_on_thread(
    const shell::AssetTable& assets, ContextBuilder build = &create_generated_context);

}  // namespace zoq::desktop
