/*
 * Tests the JSON form of the plugin lock and of its nested records. A golden file must survive
 * reading and writing byte for byte, a table pins the refusal message for each record type, and
 * the last test shows that other spellings of a lock are written in one form. golden() supplies
 * the stored text and decode_error() reduces the reading of a chosen record type to a string.
 * Reading is lenient about order, blanks and array forms, while writing has a single result.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "zoq/distribution/plugin/plugin_lock.hpp"
#include "zoq/testing/temp_dir.hpp"

namespace zoq::distribution {
namespace {

// The path starts at the source directory that the build defines as ZOQ_SOURCE_DIR, so the test
// does not depend on the directory it is run from.
std::string golden(std::string_view name) {
  return zoq::testing::read_file(std::filesystem::path(ZOQ_SOURCE_DIR) / "zoq-distribution/tests/golden" / name);
}

// The type parameter lets the nested records be tested alone, without wrapping each one in a
// complete lock. JSON errors give their bare message, others their display text with its prefix,
// and success gives "decoded".
template <class T>
std::string decode_error(std::string_view text) {
  auto read = read_bounded_record<T>(text, plugin_lock_size_limit);
  if (read) return "decoded";
  if (read.error().kind() != DistributionError::Kind::Json) return read.error().display();
  // std::get throws if the variant holds another alternative, so the kind has to be tested before
  // this line.
  return std::get<JsonError>(read.error().value()).message();
}

// Compares bytes, not values, so a change of indentation, member order or line ends in the writer
// fails here even when the lock still reads back equal.
TEST(PluginLock, GoldenFileReadsAndWritesBackByteForByte) {
  const std::string text = golden("plugin_lock.json");
  auto lock = parse_bounded_plugin_lock(text, plugin_lock_size_limit);
  ASSERT_TRUE(lock) << lock.error().display();
  ASSERT_EQ(lock->resolutions.size(), 2u);
  // Refers into the lock, which must stay alive and unchanged while the checks below use it.
  const auto& first = lock->resolutions[0];
  EXPECT_EQ(first.native.platform, Platform::linux_);
  // The part before the plus sign and the part after it are stored apart, so both are checked.
  EXPECT_EQ(first.plugins[0].version.pre, "beta.1");
  EXPECT_EQ(first.plugins[0].version.build, "build.7");
  EXPECT_FALSE(first.artifacts[1].provenance.repository);
  EXPECT_EQ(serialize_plugin_lock_pretty(*lock), text);
  // The written form has no final line break. An editor that adds one to the golden file would
  // break the comparison above.
  EXPECT_EQ(text.back(), '}');

  // The single-entry writers give the compact form without blanks. An empty requires list is still
  // written, which matters because the reader refuses an entry without it.
  EXPECT_EQ(serialize_locked_plugin(first.plugins[1]), R"({"id":"org.zoq.noise","version":"0.3.0","requires":[]})");
  // The provenance has no repository, and the member is left out instead of written as null; the
  // reader would refuse null there. The digest is taken from the entry so the text need not repeat
  // it.
  EXPECT_EQ(serialize_locked_artifact(first.artifacts[1]),
            R"({"plugin":"org.zoq.noise","package":"noise","artifact":"noise-any","manifest":{"path":"noise/zoqPluginArtifact.json","size":0,"sha256":")" +
                first.artifacts[1].manifest.sha256 + R"("},"provenance":{"mode":"explicit-local"}})");
  EXPECT_EQ(write_compact_json(first.native),
            R"({"engine_build":"zoq-5-4-linux","abi":"gcc-13-libstdcxx","platform":"linux","architecture":"x86_64","configuration":"shipping"})");
  // Compact and indented text are two forms of one value: reading back the indented one must give
  // the same record.
  auto native = read_bounded_record<NativeCompatibility>(write_pretty_json(first.native), plugin_lock_size_limit);
  ASSERT_TRUE(native);
  EXPECT_EQ(*native, first.native);
}

// Starts from two equal copies and changes one field at a time, copying a into b again before each
// new change, so each refusal has a single cause.
TEST(PluginLock, ResolutionEntryEquality) {
  auto lock = parse_bounded_plugin_lock(golden("plugin_lock.json"), plugin_lock_size_limit);
  ASSERT_TRUE(lock);
  LockedArtifact a = lock->resolutions[0].artifacts[0];
  LockedArtifact b = a;
  EXPECT_TRUE(resolution_entry_eq(a, b));
  // Works because the first artifact of the golden file names a repository; without one the reset
  // would change nothing and the entries would stay equal.
  b.provenance.repository.reset();
  EXPECT_FALSE(resolution_entry_eq(a, b));
  b = a;
  // Changes a field inside the nested manifest target, so the comparison has to reach below the
  // top-level fields.
  b.manifest.size += 1;
  EXPECT_FALSE(resolution_entry_eq(a, b));
  b = a;
  b.package = "Terrain";
  EXPECT_FALSE(resolution_entry_eq(a, b));
}

// The messages are compared in full, including the lists of allowed names, so adding, renaming or
// reordering a field or an enum name means changing this table too.
TEST(PluginLock, RefusalsCarryTheDecoderMessages) {
  const std::string hex(64, 'a');
  // A valid target to embed in artifact cases, so that the fault under test is the one reported.
  const std::string target = R"({"path":"p","size":1,"sha256":")" + hex + R"("})";
  // A valid native record that fills the resolution cases for the same reason.
  const std::string native =
      R"({"engine_build":"b","abi":"a","platform":"linux","architecture":"x86_64","configuration":"dev"})";
  struct Case {
    // Each row picks its record type by naming an instance of decode_error, which is an ordinary
    // function pointer and lets one loop serve all types.
    std::string (*decode)(std::string_view);
    // Some rows hold several faults to fix which one is reported. A lock without kind and
    // resolutions names kind. A bad plugin identifier inside resolutions is reported although the
    // lock also lacks kind. In a plugin entry the bad id wins over the bad version written before
    // it.
    std::string text;
    // The wording depends on the direction of a length fault: too few array elements name the
    // record and its element count, as in "invalid length 3" for a lock of 4, while too many give
    // "expected fewer elements in array".
    std::string message;
  } cases[] = {
      {decode_error<PluginLock>, R"({"schema_version":1,"requirements_sha256":"x"})", "missing field `kind`"},
      {decode_error<PluginLock>, R"({"kind":"plugin-lock","requirements_sha256":"x","resolutions":[]})",
       "missing field `schema_version`"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-lock","resolutions":[]})",
       "missing field `requirements_sha256`"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-lock","requirements_sha256":"x"})",
       "missing field `resolutions`"},
      {decode_error<PluginLock>,
       R"({"schema_version":1,"resolutions":[{"native":)" + native + R"(,"plugins":[{"id":"bad","version":"1.0.0","requires":[]}],"artifacts":[]}]})",
       "invalid distribution metadata: invalid plugin identifier: bad"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-lock","requirements_sha256":"x","resolutions":[],"Kind":1})",
       "unknown field `Kind`, expected one of `schema_version`, `kind`, `requirements_sha256`, `resolutions`"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-requirements","requirements_sha256":"x","resolutions":[]})",
       "unknown variant `plugin-requirements`, expected `plugin-lock`"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":1,"requirements_sha256":"x","resolutions":[]})",
       "invalid type: integer `1`, expected string or map"},
      {decode_error<PluginLock>, R"({"schema_version":1.0,"kind":"plugin-lock","requirements_sha256":"x","resolutions":[]})",
       "invalid type: floating point `1.0`, expected u32"},
      {decode_error<PluginLock>, R"({"schema_version":-1,"kind":"plugin-lock","requirements_sha256":"x","resolutions":[]})",
       "invalid value: integer `-1`, expected u32"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-lock","requirements_sha256":null,"resolutions":[]})",
       "invalid type: null, expected a string"},
      {decode_error<PluginLock>, R"({"schema_version":1,"kind":"plugin-lock","requirements_sha256":"x","resolutions":null})",
       "invalid type: null, expected a sequence"},
      {decode_error<PluginLock>, R"([1,"plugin-lock","x"])", "invalid length 3, expected struct PluginLock with 4 elements"},
      {decode_error<PluginResolution>, R"({"native":null,"plugins":[],"artifacts":[]})",
       "invalid type: null, expected struct NativeCompatibility"},
      {decode_error<PluginResolution>, R"({"native":)" + native + R"(,"plugins":[]})", "missing field `artifacts`"},
      {decode_error<PluginResolution>, R"({"native":)" + native + R"(,"plugins":[null],"artifacts":[]})",
       "invalid type: null, expected struct LockedPlugin"},
      {decode_error<PluginResolution>, "[]", "invalid length 0, expected struct PluginResolution with 3 elements"},
      {decode_error<LockedPlugin>, R"({"id":"org.zoq.a","version":"1.0.0"})", "missing field `requires`"},
      {decode_error<LockedPlugin>, R"({"version":"1.0.0","requires":[]})", "missing field `id`"},
      {decode_error<LockedPlugin>, R"({"id":"org.zoq.a","requires":[]})", "missing field `version`"},
      {decode_error<LockedPlugin>, R"({"version":"x","requires":[],"id":"bad"})",
       "invalid distribution metadata: invalid plugin identifier: bad"},
      {decode_error<LockedPlugin>, R"({"id":"org.zoq.a","version":"1.0.0","requires":["org.zoq.b","no"]})",
       "invalid distribution metadata: invalid plugin identifier: no"},
      {decode_error<LockedPlugin>, R"({"id":"org.zoq.a","version":"1.0.0","requires":[],"Requires":[]})",
       "unknown field `Requires`, expected one of `id`, `version`, `requires`"},
      {decode_error<LockedPlugin>, R"({"id":"org.zoq.a","version":null,"requires":[]})", "invalid type: null, expected a string"},
      {decode_error<LockedPlugin>, R"(["org.zoq.a","1.0.0"])", "invalid length 2, expected struct LockedPlugin with 3 elements"},
      {decode_error<LockedPlugin>, R"(["org.zoq.a","1.0.0",[],1])", "invalid length 4, expected fewer elements in array"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":"p","artifact":"a","manifest":)" + target + "}",
       "missing field `provenance`"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":"p","manifest":)" + target + R"(,"provenance":["explicit-local"]})",
       "missing field `artifact`"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":1,"artifact":"a","manifest":)" + target + R"(,"provenance":["explicit-local"]})",
       "invalid type: integer `1`, expected a string"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":"p","artifact":"a","manifest":null,"provenance":["explicit-local"]})",
       "invalid type: null, expected struct Target"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":"p","artifact":"a","manifest":)" + target + R"(,"provenance":null})",
       "invalid type: null, expected struct PluginProvenance"},
      {decode_error<LockedArtifact>, R"({"plugin":"org.zoq.a","package":"p","artifact":"a","manifest":)" + target + R"(,"provenance":["explicit-local"],"x":1})",
       "unknown field `x`, expected one of `plugin`, `package`, `artifact`, `manifest`, `provenance`"},
      {decode_error<LockedArtifact>, R"(["org.zoq.a","p","a",)" + target + "]",
       "invalid length 4, expected struct LockedArtifact with 5 elements"},
      {decode_error<PluginProvenance>, R"({"mode":"explicit-local","repository":null})", "invalid type: null, expected a string"},
      {decode_error<PluginProvenance>, R"({"repository":"r"})", "missing field `mode`"},
      {decode_error<PluginProvenance>, R"({"mode":"tuf"})", "unknown variant `tuf`, expected `trusted-tuf` or `explicit-local`"},
      {decode_error<PluginProvenance>, R"({"mode":"explicit-local","Repository":"r"})",
       "unknown field `Repository`, expected `mode` or `repository`"},
      {decode_error<PluginProvenance>, "[]", "invalid length 0, expected struct PluginProvenance with 2 elements"},
      {decode_error<PluginProvenance>, R"(["explicit-local","r",1])", "invalid length 3, expected fewer elements in array"},
      {decode_error<PluginProvenance>, R"(["trusted-tuf",5])", "invalid type: integer `5`, expected a string"},
      {decode_error<NativeCompatibility>, R"({"engine_build":"b","abi":{"id":"a"},"platform":"linux","architecture":"x86_64","configuration":"dev"})",
       "invalid type: map, expected a string"},
      {decode_error<NativeCompatibility>, R"({"engine_build":"b","abi":"a","platform":"linux","architecture":"x86_64"})",
       "missing field `configuration`"},
      {decode_error<NativeCompatibility>, R"({"engine_build":"b","abi":"a","platform":"Linux","architecture":"x86_64","configuration":"dev"})",
       "unknown variant `Linux`, expected one of `windows`, `linux`, `macos`"},
      {decode_error<NativeCompatibility>, R"(["b","a","linux","x86_64"])",
       "invalid length 4, expected struct NativeCompatibility with 5 elements"},
  };
  // Prints the input on failure, since the rows carry no names.
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.text), c.message) << c.text;

  // The repository is optional, so in the array form it may be missing at the end: one element is
  // enough, while an empty array is refused for want of a mode.
  EXPECT_EQ(decode_error<PluginProvenance>(R"(["explicit-local"])"), "decoded");
  // The package name is taken as plain text, blanks and capitals included. Unlike the plugin
  // identifier, it is not checked while decoding.
  EXPECT_EQ(decode_error<LockedArtifact>(R"({"plugin":"org.zoq.a","package":"Not An Id","artifact":"a","manifest":)" +
                                         target + R"(,"provenance":{"mode":"explicit-local"}})"),
            "decoded");
  // Neither the schema number 2 nor the digest text "x" is refused at this stage, and kind may be
  // a map with one key and null. A lock that decodes is therefore not yet known to be a valid one.
  EXPECT_EQ(decode_error<PluginLock>(R"({"schema_version":2,"kind":{"plugin-lock":null},"requirements_sha256":"x","resolutions":[]})"),
            "decoded");
}

TEST(PluginLock, OtherOrderAndWhitespaceWriteTheOneForm) {
  // Mixes the accepted spellings: the outer members come in reverse order, while the resolution,
  // its native record and its plugin are arrays read by position. The plugin's inner empty array
  // is its requires list, and the last one is the empty list of artifacts.
  auto lock = parse_bounded_plugin_lock(
      R"( { "resolutions" : [ [ ["b","a","macos","aarch64","debug"], [["org.zoq.a","1.0.0",[]]], [] ] ],
            "requirements_sha256":"x", "kind":"plugin-lock", "schema_version":1 } )",
      plugin_lock_size_limit);
  ASSERT_TRUE(lock) << lock.error().display();
  const std::string text = serialize_plugin_lock_pretty(*lock);
  // The schema version stood last in the input and must come first in the output, so the writer
  // uses its own order and not the order read.
  EXPECT_TRUE(text.starts_with("{\n  \"schema_version\": 1,\n"));
  // Ten blanks are five levels of two: resolutions at 2, its entry at 4, plugins at 6, the plugin
  // at 8 and its members at 10. The empty list stays on one line.
  EXPECT_NE(text.find("          \"requires\": []\n"), std::string::npos);
  auto again = parse_bounded_plugin_lock(text, plugin_lock_size_limit);
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *lock);
  // Writing the lock that was read back gives the same text, so the form is stable after one pass.
  EXPECT_EQ(serialize_plugin_lock_pretty(*again), text);
}

}  // namespace
}  // namespace zoq::distribution
