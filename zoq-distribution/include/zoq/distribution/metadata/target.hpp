// Target, FileEntry and Archive: a signed repository file pinned by length and
// SHA-256, one installed file of an inventory, and the ZIP archive that
// delivers a component or package. Shared by release manifests, receipts,
// plugin artifacts and content packages.
//
// Decoding checks shapes and types only; validate_target (validation.hpp) and
// the record validations apply the rules. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "zoq/distribution/metadata/enumerations.hpp"
#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

struct Target {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  friend bool operator==(const Target&, const Target&) = default;
};

struct FileEntry {
  std::string path;
  std::uint64_t size = 0;
  std::string sha256;
  // Permission bits in decimal: 420 (0644) or 493 (0755), checked by validation.
  std::uint32_t mode = 0;
  friend bool operator==(const FileEntry&, const FileEntry&) = default;
};

struct Archive {
  ArchiveFormat format = ArchiveFormat::zip;
  Target target;
  friend bool operator==(const Archive&, const Archive&) = default;
};

template <>
struct JsonRecord<Target> {
  static constexpr std::string_view name = "Target";
  static constexpr std::array fields{
      required_field<&Target::path>("path"),
      required_field<&Target::size>("size"),
      required_field<&Target::sha256>("sha256"),
  };
};

template <>
struct JsonRecord<FileEntry> {
  static constexpr std::string_view name = "FileEntry";
  static constexpr std::array fields{
      required_field<&FileEntry::path>("path"),
      required_field<&FileEntry::size>("size"),
      required_field<&FileEntry::sha256>("sha256"),
      required_field<&FileEntry::mode>("mode"),
  };
};

template <>
struct JsonRecord<Archive> {
  static constexpr std::string_view name = "Archive";
  static constexpr std::array fields{
      required_field<&Archive::format>("format"),
      required_field<&Archive::target>("target"),
  };
};

// The compact text of a target: {"path":..,"size":..,"sha256":..}.
inline std::string serialize_target(const Target& target) { return write_compact_json(target); }

}  // namespace zoq::distribution
