/*
 * Looks for an installed runtime folder when the probe fails and points an environment variable at
 * it. `recover_webview2_runtime` lists one base directory, keeps the entries that
 * `qualify_runtime_entry` accepts, picks the highest version and probes again with the variable
 * set. The environment and the probe are passed in, so the same steps can run over a map instead
 * of the real process.
 */
#include "webview2_recovery.hpp"

#include <webkit2/webkit2.h>

#include <charconv>
#include <cstdlib>
#include <system_error>

#include "zoq/base/path_text.hpp"

namespace zoq::desktop {

namespace fs = std::filesystem;

namespace {

class ProcessRuntimeEnvironment final : public RuntimeEnvironment {
 public:
  std::optional<std::string> get(const std::string& name) const override {
    if (const char* value = std::getenv(name.c_str())) return std::string(value);
    return std::nullopt;
  }
  // Changes the whole process, and `setenv` may race with `getenv` in another thread, so this
  // belongs before other threads start.
  void set(const std::string& name, const std::string& value) override { ::setenv(name.c_str(), value.c_str(), 1); }
  void unset(const std::string& name) override { ::unsetenv(name.c_str()); }
};

std::optional<std::uint32_t> parse_part(std::string_view part) {
  // std::from_chars refuses the leading '+' that the rule accepts.
  if (!part.empty() && part.front() == '+') part.remove_prefix(1);
  // Only one plus sign is dropped, so "++1" stops here. Leading zeros pass: "007" reads as 7.
  if (part.empty() || !(part.front() >= '0' && part.front() <= '9')) return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value, 10);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

}  // namespace

RuntimeEnvironment& RuntimeEnvironment::process() {
  static ProcessRuntimeEnvironment environment;
  return environment;
}

std::optional<std::string> MapRuntimeEnvironment::get(const std::string& name) const {
  const auto it = values_.find(name);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool webkit_runtime_probe() { return webkit_get_major_version() > 0; }

std::optional<RuntimeVersion> parse_runtime_version(std::string_view name) {
  RuntimeVersion version{};
  std::size_t index = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = name.find('.', start);
    const std::string_view part = name.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    // Tested before the part is stored, so a surplus part is refused and not written past the end
    // of the array. A doubled or trailing dot gives an empty part, which `parse_part` refuses.
    if (index == version.size()) return std::nullopt;
    const auto value = parse_part(part);
    if (!value) return std::nullopt;
    version[index++] = *value;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (index != version.size()) return std::nullopt;
  return version;
}

std::optional<RuntimeCandidate> qualify_runtime_entry(const fs::directory_entry& entry) {
  const std::string name = entry.path().filename().native();
  if (!is_valid_utf8(name)) return std::nullopt;
  const auto version = parse_runtime_version(name);
  if (!version) return std::nullopt;
  std::error_code error;
  // With the error argument, an unreadable entry counts as unqualified and does not throw.
  if (!fs::is_regular_file(entry.path() / kRuntimeExecutable, error)) return std::nullopt;
  return RuntimeCandidate{*version, entry.path()};
}

// Continues from where the caller's listing stands, with `best` as the folder to beat. On equal
// versions the later entry wins; names can differ and still tie, since "+1" and "1" parse alike. A
// listing error ends the scan and keeps the best so far.
RuntimeCandidate newest_webview2_version_folder(fs::directory_iterator rest, RuntimeCandidate best) {
  std::error_code error;
  for (; rest != fs::directory_iterator(); rest.increment(error)) {
    if (error) break;
    if (auto candidate = qualify_runtime_entry(*rest); candidate && candidate->version >= best.version) {
      best = std::move(*candidate);
    }
  }
  return best;
}

std::optional<fs::path> recover_webview2_runtime(RuntimeEnvironment& environment, const RuntimeProbe& probe) {
  // A variable that is already set, even to nothing, is respected and ends the recovery.
  if (environment.get(kRuntimeFolderVariable)) return std::nullopt;
  if (probe()) return std::nullopt;

  // Only one base is scanned: ProgramFiles(x86) whenever it is set.
  auto base = environment.get("ProgramFiles(x86)");
  if (!base) base = environment.get("ProgramFiles");
  // A base that is set but empty ends here too; the second variable is consulted only when the
  // first is unset.
  if (!base || base->empty() || base->front() != '/') return std::nullopt;
  std::string folder = *base;
  if (folder.back() != '/') folder += '/';
  folder += kRuntimeApplicationFolder;

  std::error_code error;
  fs::directory_iterator listing(folder, error);
  if (error) return std::nullopt;
  // The first qualifying folder seeds the comparison, so the search for the newest needs no empty
  // case.
  std::optional<RuntimeCandidate> first;
  for (; listing != fs::directory_iterator(); listing.increment(error)) {
    if (error) return std::nullopt;
    if ((first = qualify_runtime_entry(*listing))) break;
  }
  if (!first) return std::nullopt;
  // Steps past the seed; if that fails, the seed itself is used.
  listing.increment(error);
  const RuntimeCandidate best =
      error ? std::move(*first) : newest_webview2_version_folder(std::move(listing), std::move(*first));

  environment.set(kRuntimeFolderVariable, best.folder.native());
  if (probe()) return best.folder;
  // The variable was unset on entry, so removing it restores the environment exactly.
  environment.unset(kRuntimeFolderVariable);
  return std::nullopt;
}

}  // namespace zoq::desktop
