// Any bytes as a manifest: decoding refuses only with the reader's listed
// messages, an accepted manifest keeps the reader's guarantees, and setting
// the requirements reference into it succeeds without touching other bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

#include "fuzz_check.hpp"
#include "zoq/core/project/engine_version.hpp"
#include "zoq/core/project/manifest_rewrite.hpp"
#include "zoq/core/project/project_manifest.hpp"

using zoq::fuzz::check;

namespace {

// Fixed messages must match whole; the prefixes cover messages whose ending varies. A new refusal
// text in the reader has to be added here, or the fuzzer reports it as a violation.
bool listed(const std::string& message) {
  static const std::unordered_set<std::string> fixed = {
      "Project manifest is not UTF-8", "Unclosed OpenDDL string", "Unsupported or invalid OpenDDL string escape",
      "Unclosed OpenDDL comment", "Expected one Project root", "Expected OpenDDL field", "Expected field body",
      "Unclosed OpenDDL field", "Unexpected content after Project root", "Expected exactly one string value",
      "Unsupported Project format version", "Invalid project UUID", "Project UUID must not be zero",
      "Project name must not be empty", "EngineVersion must contain three unsigned integers",
      "Invalid engine version"};
  if (fixed.contains(message)) return true;
  for (std::string_view prefix : {"Duplicate field ", "Incorrect type for ", "Invalid relative path in ", "Missing "}) {
    if (message.starts_with(prefix)) return true;
  }
  return false;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto manifest = zoq::core::project::decode_project_manifest(bytes, "/fuzz/zoqProject");
  if (!manifest) {
    check(listed(manifest.error().display()), manifest.error().display());
    return 0;
  }
  // 36 characters is the hyphenated UUID form: 32 hex digits and four hyphens.
  check(manifest->id.size() == 36 && manifest->id != "00000000-0000-0000-0000-000000000000", "canonical id");
  check(zoq::core::project::parse_engine_version(manifest->engine_version).has_value(), "engine version parses");
  // The reference may be absent, but when present it must not be empty.
  check(!manifest->plugin_requirements || !manifest->plugin_requirements->empty(), "no empty requirements");

  constexpr std::string_view kReference = "RuntimeConfigs/PluginRequirements-fuzz.json";
  auto rewritten = zoq::core::project::set_plugin_requirements_reference(bytes, "/fuzz/zoqProject", kReference);
  if (!rewritten) {
    // A "%PluginRequirements" type word of an unnamed field can take the
    // edit; the proof then refuses it.
    check(rewritten.error().display() == "Could not set the portable requirements reference into the Project root",
          rewritten.error().display());
    return 0;
  }
  check(rewritten->manifest.id == manifest->id && rewritten->manifest.name == manifest->name,
        "rewrite keeps the other fields");
  // Every byte outside one replaced or inserted span is unchanged.
  const std::string& out = rewritten->text;
  // Finds the edit without knowing where it was made: the common prefix is measured first, then
  // the common suffix of what remains.
  std::size_t prefix = 0;
  while (prefix < bytes.size() && prefix < out.size() && bytes[prefix] == out[prefix]) ++prefix;
  std::size_t suffix = 0;
  // Subtracting the prefix stops the two runs from overlapping. For "aa" turned into "aaa" the
  // prefix is 2 and the suffix stays 0, leaving one inserted byte; an uncapped suffix of 2 would
  // make the length below wrap around.
  while (suffix < bytes.size() - prefix && suffix < out.size() - prefix &&
         bytes[bytes.size() - 1 - suffix] == out[out.size() - 1 - suffix]) {
    ++suffix;
  }
  // What remains of the output runs from the first difference to the last, so two distant edits
  // would also take in the untouched bytes between them and exceed the bound. The reference has 43
  // characters, so up to 83 are accepted, leaving 40 for text written around it.
  const std::string_view inserted = std::string_view(out).substr(prefix, out.size() - prefix - suffix);
  check(inserted.size() <= kReference.size() + 40, "one edited span");
  return 0;
}
