// WebView2 runtime recovery: the first step of start-up. When the web
// engine's own discovery fails, the newest installed runtime folder under the
// Program Files folder is handed to it through
// WEBVIEW2_BROWSER_EXECUTABLE_FOLDER.
//
// Plain code over a directory tree, an environment that can be changed and an
// injected probe, so every case runs on a fake tree. On Linux the production
// probe reports WebKitGTK's version and succeeds, so the scan never runs.
// Runs on the main thread before any other thread exists (it changes the
// process environment).
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace zoq::desktop {

inline constexpr const char* kRuntimeFolderVariable = "WEBVIEW2_BROWSER_EXECUTABLE_FOLDER";
inline constexpr const char* kRuntimeApplicationFolder = "Microsoft/EdgeWebView/Application";
inline constexpr const char* kRuntimeExecutable = "msedgewebview2.exe";
inline constexpr const char* kRecoveredRuntimeMessage =
    "Recovered the installed WebView2 runtime after Windows discovery failed";

// The process environment as the recovery reads and changes it. Abstract so
// tests can run the step on a fixed environment; an unset variable differs
// from one set to the empty text.
class RuntimeEnvironment {
 public:
  virtual ~RuntimeEnvironment() = default;
  virtual std::optional<std::string> get(const std::string& name) const = 0;
  virtual void set(const std::string& name, const std::string& value) = 0;
  virtual void unset(const std::string& name) = 0;

  // setenv/unsetenv on this process: only while no other thread exists.
  static RuntimeEnvironment& process();
};

class MapRuntimeEnvironment final : public RuntimeEnvironment {
 public:
  std::optional<std::string> get(const std::string& name) const override;
  void set(const std::string& name, const std::string& value) override { values_[name] = value; }
  void unset(const std::string& name) override { values_.erase(name); }
  const std::map<std::string, std::string>& values() const { return values_; }

 private:
  std::map<std::string, std::string> values_;
};

// The web engine's "is a runtime available" query, giving no folder (so it
// honours the variable). True when it reports no failure.
using RuntimeProbe = std::function<bool()>;

// The production probe: WebKitGTK is linked in, so it succeeds.
bool webkit_runtime_probe();

using RuntimeVersion = std::array<std::uint32_t, 4>;

struct RuntimeCandidate {
  RuntimeVersion version;
  std::filesystem::path folder;
};

// Four parts separated by '.', each an unsigned 32-bit decimal number with an
// optional leading '+' (leading zeros allowed, empty parts not).
std::optional<RuntimeVersion> parse_runtime_version(std::string_view name);

// The qualifying test of one listing entry: a valid UTF-8 version name whose
// folder holds the runtime executable as a regular file (links followed).
std::optional<RuntimeCandidate> qualify_runtime_entry(const std::filesystem::directory_entry& entry);

// Walks the rest of an open listing and keeps the greatest version; an equal
// version listed later replaces the current choice. Never fails: entries that
// do not qualify are skipped, and a failed read of the listing ends the walk
// with the choice so far (the C library cannot step past a failed read).
RuntimeCandidate newest_webview2_version_folder(std::filesystem::directory_iterator rest, RuntimeCandidate best);

// The whole step. Returns the folder it put into the variable, or nothing
// when it changed nothing (the environment is then as before).
std::optional<std::filesystem::path> recover_webview2_runtime(RuntimeEnvironment& environment,
                                                              const RuntimeProbe& probe);

}  // namespace zoq::desktop
