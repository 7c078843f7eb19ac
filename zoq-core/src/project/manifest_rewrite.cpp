/*
 * Changes the plugin requirements reference in a project manifest by splicing text, so the bytes
 * around the edit stay as they were. The file is read with a size limit, checked for UTF-8,
 * spliced, and parsed again to prove that the new text yields the wanted reference. Then the
 * result is staged, the manifest is read a second time and compared with the first read, and the
 * staged file is published over it. The splice and the UTF-8 check work on text alone; file access
 * stays in the reader and in the final function.
 */
#include "zoq/core/project/manifest_rewrite.hpp"

#include <system_error>

#include <fmt/format.h>

#include "project/unicode_text.hpp"
#include "zoq/base/atomic_file.hpp"
#include "zoq/base/bounded_read.hpp"
#include "zoq/base/try.hpp"
#include "zoq/distribution/metadata/json_writer.hpp"

namespace zoq::core::project {

namespace {

constexpr std::string_view kFieldName = "PluginRequirements";

// The length test comes first, so front() and substr(1) are not reached for an empty word. Either
// sigil matches, and the rest must equal the name exactly, including case.
bool names_field(const OpenDdlToken& token) {
  const auto* word = token.word();
  return word != nullptr && word->text.size() == kFieldName.size() + 1 &&
         (word->text.front() == '%' || word->text.front() == '$') && std::string_view(word->text).substr(1) == kFieldName;
}

std::expected<std::string, ProjectError> read_manifest_bytes(const std::filesystem::path& path) {
  // Asking for one byte more than the limit tells a file of exactly the limit, which passes, from
  // a longer one, without reading the rest of it.
  std::string bytes = ZOQ_TRY(read_file_prefix(path, kProjectManifestLimit + 1));
  if (bytes.size() > kProjectManifestLimit) return std::unexpected(ProjectError::invalid("Project manifest exceeds 1 MiB"));
  return bytes;
}

}  // namespace

std::expected<RewrittenManifest, ProjectError> set_plugin_requirements_reference(
    std::string_view text, std::filesystem::path manifest_path, std::string_view reference) {
  const OpenDdlTokens tokens = ZOQ_TRY(tokenize_openddl(text));
  if (!tokens.last_close_brace) return std::unexpected(ProjectError::invalid("Project manifest has no closing root"));
  std::string literal;
  // The tokenizer decodes literals by the JSON string rules, so a reference escaped this way reads
  // back as the same value.
  distribution::append_json_string(literal, reference);

  const OpenDdlToken::QuotedString* match = nullptr;
  // Depth 1 means directly inside the root structure; a field of the same name nested deeper is
  // left alone.
  long depth = 0;
  const auto& list = tokens.tokens;
  for (std::size_t i = 0; i < list.size(); ++i) {
    if (list[i].is_open_brace()) {
      ++depth;
    } else if (list[i].is_close_brace()) {
      --depth;
    } else if (depth == 1 && names_field(list[i]) && i + 2 < list.size() && list[i + 2].quoted_string()) {
      // In `%PluginRequirements{"a"}` the name is token i, the brace i + 1 and the literal i + 2.
      // The loop goes on after a match, so with duplicates the last one is edited.
      match = list[i + 2].quoted_string();
    }
  }

  std::string updated;
  // The inserted field adds 32 fixed bytes around the literal, so 40 covers both branches without
  // a second allocation.
  updated.reserve(text.size() + literal.size() + 40);
  if (match != nullptr) {
    // The offsets include both quotes, with end one past the closing one: a literal "a" whose
    // opening quote is at byte 11 has start 11 and end 14.
    updated.append(text.substr(0, match->start));
    updated.append(literal);
    updated.append(text.substr(match->end));
  } else {
    // This offset comes from the tokenizer, which skips comments and strings, so a brace inside
    // either is not mistaken for the closing one.
    const std::size_t brace = *tokens.last_close_brace;
    updated.append(text.substr(0, brace));
    updated.append("\n  string %PluginRequirements{");
    updated.append(literal);
    updated.append("}\n");
    updated.append(text.substr(brace));
  }

  // Byte order marks are skipped for parsing alone; the returned text still carries them.
  ProjectManifest manifest =
      ZOQ_TRY(parse_project_manifest_text(detail::skip_byte_order_marks(updated), std::move(manifest_path)));
  // The splice works on tokens and the parser decides what the field means, so an edit the parser
  // does not see as the root's reference is refused here.
  if (!manifest.plugin_requirements || *manifest.plugin_requirements != reference) {
    return std::unexpected(
        ProjectError::invalid("Could not set the portable requirements reference into the Project root"));
  }
  return RewrittenManifest{std::move(updated), std::move(manifest)};
}

std::optional<std::string> utf8_fault_description(std::string_view bytes) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(bytes[k]); };
  for (std::size_t i = 0; i < bytes.size();) {
    const detail::Scalar s = detail::next_scalar(bytes, i);
    // A decoding failure shows as U+FFFD with length 1. A genuine U+FFFD in the text takes three
    // bytes and passes as valid.
    if (!(s.value == 0xFFFD && s.length == 1)) {
      i += s.length;
      continue;
    }
    // The length of the longest prefix that could still begin a valid
    // sequence, the way the standard decoders report it.
    const unsigned char c = byte(i);
    std::size_t need = 0;
    // These bounds apply to the second byte. E0 and F0 raise the lower one to exclude overlong
    // forms, ED lowers the upper one to exclude surrogates, and F4 lowers it to stay within
    // U+10FFFF.
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      need = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      need = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      need = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    }
    if (need == 0) return fmt::format("invalid utf-8 sequence of 1 bytes from index {}", i);
    // Counts the lead byte and the continuation bytes accepted so far. E2 82 41 gives an invalid
    // sequence of 2 bytes, while E2 82 at the end of the input is reported as incomplete.
    std::size_t valid = 1;
    for (std::size_t k = 1; k < need; ++k) {
      if (i + k >= bytes.size()) return fmt::format("incomplete utf-8 byte sequence from index {}", i);
      const unsigned char b = byte(i + k);
      const bool ok = k == 1 ? (b >= lo && b <= hi) : (b >= 0x80 && b <= 0xBF);
      if (!ok) break;
      ++valid;
    }
    return fmt::format("invalid utf-8 sequence of {} bytes from index {}", valid, i);
  }
  return std::nullopt;
}

std::expected<ProjectManifest, ProjectError> rewrite_plugin_requirements_reference(
    const std::filesystem::path& manifest_path, std::string_view reference, std::string_view changed_message) {
  const std::string original = ZOQ_TRY(read_manifest_bytes(manifest_path));
  if (auto fault = utf8_fault_description(original)) {
    return std::unexpected(ProjectError::invalid("Invalid project manifest encoding: " + *fault));
  }
  RewrittenManifest rewritten = ZOQ_TRY(set_plugin_requirements_reference(original, manifest_path, reference));

  std::error_code error;
  const auto status = std::filesystem::status(manifest_path, error);
  if (error) return std::unexpected(IoError::from_error_code(error));
  // The staged file replaces the manifest, so it is given the manifest's permission bits.
  const auto mode = static_cast<mode_t>(status.permissions() & std::filesystem::perms::mask);

  StagedFile staged = ZOQ_TRY(StagedFile::create(manifest_path, rewritten.text, mode));
  // Read again after staging, so that an edit saved since the first read ends in the caller's
  // message instead of being overwritten.
  const std::string current = ZOQ_TRY(read_manifest_bytes(manifest_path));
  if (current != original) return std::unexpected(ProjectError::invalid(std::string(changed_message)));
  ZOQ_TRY(std::move(staged).publish_replacing());
  return std::move(rewritten.manifest);
}

}  // namespace zoq::core::project
