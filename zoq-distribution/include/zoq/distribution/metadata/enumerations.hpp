// The closed enumerations shared by the metadata documents, with their JSON
// spellings in declaration order. Values are numbered from 0 in that order;
// PluginHost's numbers are compared by the plugin store, so the order is fixed.
//
// Decoding (JsonCodec<E>, json_decode.hpp) accepts the spelling as a string or
// as the single key of an object whose value is null; writing gives the
// spelling as a JSON string. Plain values; any thread.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "zoq/distribution/metadata/json_decode.hpp"

namespace zoq::distribution {

// `linux_` and `template_`: the plain names are a GNU macro and a keyword.
enum class Platform : std::uint8_t { windows, linux_, macos };
enum class Architecture : std::uint8_t { x86_64, aarch64 };
enum class Configuration : std::uint8_t { debug, dev, shipping };
enum class Channel : std::uint8_t { stable, preview, candidate, nightly };
enum class CompilerId : std::uint8_t { msvc, gcc, clang, apple_clang };
enum class StandardLibrary : std::uint8_t { msvc_stl, libstdcxx, libcxx };
enum class Product : std::uint8_t { zoq_engine };
enum class ContentKind : std::uint8_t { sample, template_ };
enum class PluginHost : std::uint8_t { runtime, editor, editor_engine, asset_processor, headless, tool };
// How an installed release or a locked artifact was obtained.
enum class Provenance : std::uint8_t { trusted_tuf, explicit_local };
// The one archive format of components and packages.
enum class ArchiveFormat : std::uint8_t { zip };

template <>
struct JsonEnum<Platform> {
  static constexpr std::array<std::string_view, 3> spellings{"windows", "linux", "macos"};
};
template <>
struct JsonEnum<Architecture> {
  static constexpr std::array<std::string_view, 2> spellings{"x86_64", "aarch64"};
};
template <>
struct JsonEnum<Configuration> {
  static constexpr std::array<std::string_view, 3> spellings{"debug", "dev", "shipping"};
};
template <>
struct JsonEnum<Channel> {
  static constexpr std::array<std::string_view, 4> spellings{"stable", "preview", "candidate", "nightly"};
};
template <>
struct JsonEnum<CompilerId> {
  static constexpr std::array<std::string_view, 4> spellings{"msvc", "gcc", "clang", "apple-clang"};
};
template <>
struct JsonEnum<StandardLibrary> {
  static constexpr std::array<std::string_view, 3> spellings{"msvc-stl", "libstdc++", "libc++"};
};
template <>
struct JsonEnum<Product> {
  static constexpr std::array<std::string_view, 1> spellings{"zoq-engine"};
};
template <>
struct JsonEnum<ContentKind> {
  static constexpr std::array<std::string_view, 2> spellings{"sample", "template"};
};
template <>
struct JsonEnum<PluginHost> {
  static constexpr std::array<std::string_view, 6> spellings{"runtime",         "editor",   "editor-engine",
                                                             "asset-processor", "headless", "tool"};
};
template <>
struct JsonEnum<Provenance> {
  static constexpr std::array<std::string_view, 2> spellings{"trusted-tuf", "explicit-local"};
};
template <>
struct JsonEnum<ArchiveFormat> {
  static constexpr std::array<std::string_view, 1> spellings{"zip"};
};

// Writes a PluginHost as its JSON string.
inline void serialize_plugin_host(JsonWriter& out, PluginHost host) { JsonCodec<PluginHost>::write(out, host); }

// Writes the member "product":"zoq-engine" (compact and pretty alike).
inline void serialize_product_field(JsonWriter& out, Product product) {
  out.key("product");
  JsonCodec<Product>::write(out, product);
}

}  // namespace zoq::distribution
