/*
 * Builds an engine release on disk as the target files of a repository, then has them signed.
 * write_engine_release packs component ZIPs first, because their sizes and digests go into the
 * release manifest, whose own size and digest then go into the catalog entry. Later steps read
 * what it left under `source`: verified_engine_release loads the release document back,
 * write_engine_catalog replaces the catalog with one for several releases, and sign_engine_release
 * comes last, as signing covers the files as they then stand.
 */
#include "zoq/testing/engine_release.hpp"

#include <zip.h>

#include <fmt/format.h>

#include <fstream>
#include <list>
#include <stdexcept>
#include <string>

#include <openssl/evp.h>

#include "zoq/testing/release_fixtures.hpp"
#include "zoq/testing/temp_dir.hpp"
#include "zoq/testing/tuf_peer.hpp"

namespace zoq::testing {

namespace fs = std::filesystem;
using namespace distribution;

namespace {

// Incremental, so large files are hashed piece by piece. hex() finishes the digest: call it once,
// after the last update().
class Sha256 {
 public:
  Sha256() : context_(EVP_MD_CTX_new()) { EVP_DigestInit_ex(context_, EVP_sha256(), nullptr); }
  ~Sha256() { EVP_MD_CTX_free(context_); }
  void update(std::string_view bytes) { EVP_DigestUpdate(context_, bytes.data(), bytes.size()); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_, digest, &length);
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
      // High half first: byte 0xA3 gives "a3".
      out.push_back(digits[digest[i] >> 4]);
      out.push_back(digits[digest[i] & 0xF]);
    }
    return out;
  }

 private:
  EVP_MD_CTX* context_;
};

std::string sha256_of(std::string_view bytes) {
  Sha256 digest;
  digest.update(bytes);
  return digest.hex();
}

// Writes `size` pseudo-random bytes to `path` in 1 MiB pieces; their digest.
std::string write_blob(const fs::path& path, std::uint64_t size) {
  std::ofstream out(path, std::ios::binary);
  Sha256 digest;
  std::string piece(1 << 20, '\0');
  // The seed is fixed, so equal sizes give equal bytes and digests on every run. It must not be
  // zero, since the shifts and XORs below would then yield only zeros.
  std::uint64_t state = 0x9e3779b97f4a7c15ull;
  for (std::uint64_t written = 0; written < size;) {
    for (std::size_t i = 0; i < piece.size(); i += 8) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
      for (std::size_t k = 0; k < 8; ++k) piece[i + k] = static_cast<char>(state >> (8 * k));
    }
    // The last piece is cut to what remains: a size of 1 MiB + 10 writes 1048576 bytes, then 10.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(piece.size(), size - written));
    out.write(piece.data(), static_cast<std::streamsize>(n));
    digest.update(std::string_view(piece.data(), n));
    written += n;
  }
  if (!out) throw std::runtime_error("cannot write " + path.string());
  return digest.hex();
}

std::string file_sha256(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  Sha256 digest;
  std::string piece(1 << 20, '\0');
  while (in) {
    in.read(piece.data(), static_cast<std::streamsize>(piece.size()));
    // The last read usually comes up short and ends the loop, but gcount() still tells how many
    // bytes arrived, so the tail is hashed too. An empty file gives the digest of no bytes.
    digest.update(std::string_view(piece.data(), static_cast<std::size_t>(in.gcount())));
  }
  return digest.hex();
}

struct ArchiveFile {
  std::string path;
  std::string bytes;                // content, unless `from` is set
  std::optional<fs::path> from;     // streamed from this file
  std::uint32_t mode = 420;
};

// Writes the ZIP at `path`, returning the inventory of its entries.
std::vector<FileEntry> write_zip(const fs::path& path, const std::list<ArchiveFile>& files) {
  int error = 0;
  zip_t* zip = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &error);
  if (zip == nullptr) throw std::runtime_error("zip_open failed");
  std::vector<FileEntry> inventory;
  for (const auto& file : files) {
    // libzip reads its sources only in zip_close, and the buffer is not copied. Both `files` and
    // the files named by `from` must therefore stay unchanged until then.
    zip_source_t* source = file.from ? zip_source_file(zip, file.from->c_str(), 0, -1)
                                     : zip_source_buffer(zip, file.bytes.data(), file.bytes.size(), 0);
    const zip_int64_t index = zip_file_add(zip, file.path.c_str(), source, ZIP_FL_ENC_UTF_8);
    if (index < 0) throw std::runtime_error("zip_file_add failed: " + std::string(zip_strerror(zip)));
    // Streamed files are stored uncompressed, which keeps the archive at least as large as the
    // padding asked for.
    zip_set_file_compression(zip, static_cast<zip_uint64_t>(index), file.from ? ZIP_CM_STORE : ZIP_CM_DEFLATE, 0);
    // The Unix mode sits in the upper 16 bits, with 0100000 marking a regular file. Modes are
    // passed in decimal: 493 is 0755, so the value is 0100755 << 16, or 0x81ED0000.
    zip_file_set_external_attributes(zip, static_cast<zip_uint64_t>(index), 0, ZIP_OPSYS_UNIX,
                                     (0100000u | (file.mode == 493 ? 0755u : 0644u)) << 16);
    if (file.from) {
      inventory.push_back({file.path, fs::file_size(*file.from), file_sha256(*file.from), file.mode});
    } else {
      inventory.push_back({file.path, file.bytes.size(), sha256_of(file.bytes), file.mode});
    }
  }
  if (zip_close(zip) != 0) throw std::runtime_error("zip_close failed: " + std::string(zip_strerror(zip)));
  return inventory;
}

Component component(const fs::path& source, const std::string& directory, const std::string& id,
                    const std::list<ArchiveFile>& files) {
  Component c;
  c.id = id;
  const std::string target = directory + id + ".zip";
  fs::create_directories(source / directory);
  c.files = write_zip(source / target, files);
  // Size and digest are taken from the finished ZIP, which exists only after write_zip has closed
  // it.
  c.archive = {ArchiveFormat::zip, {target, fs::file_size(source / target), file_sha256(source / target)}};
  return c;
}

}  // namespace

// Selects every component of the release, so the download size is the sum of all archives.
DistributionPlan EngineRelease::plan() const {
  DistributionPlan plan;
  plan.release_id = manifest.release_id;
  for (const auto& c : manifest.components) plan.components.push_back(c.id);
  plan.archives = archives;
  for (const auto& a : archives) plan.download_bytes += a.size;
  return plan;
}

// `source` must be the directory the release was written to, with its release document still
// there.
distribution::repository::VerifiedRelease verified_engine_release(const EngineRelease& release,
                                                                  const fs::path& source) {
  auto manifest = distribution::validated_release_manifest(release.manifest);
  if (!manifest) throw std::runtime_error(manifest.error().display());
  return {std::move(*manifest), release.release_target, read_file(source / release.release_target.path)};
}

EngineRelease write_engine_release(const fs::path& source, const EngineReleaseOptions& options) {
  EngineRelease release;
  auto& manifest = release.manifest;
  manifest = valid_release_manifest();
  manifest.profiles = options.profiles;
  manifest.release_id = "zoq-" + options.version;
  manifest.build.build_id = manifest.release_id;
  manifest.build.version = options.version;
  // Version 1.2.3 uses "archives/" itself, while 2.0.0 gets "archives/zoq-2.0.0/", so releases of
  // different versions can share one source without overwriting each other's ZIPs.
  const std::string archives = options.version == "1.2.3" ? "archives/" : "archives/" + manifest.release_id + "/";
  manifest.build.entry_points = {{"player", {"zoqPlayer.exe", "runtime"}}};
  if (options.editor) manifest.build.entry_points["editor"] = *options.editor;
  // Beside `source`, not inside it, so the padding blobs never become target files: "work/files"
  // gives "work/files.scratch".
  const fs::path scratch = source.parent_path() / (source.filename().string() + ".scratch");
  fs::create_directories(scratch);

  // Yields the editor script only for the component that options.editor names, and otherwise an
  // empty list, so the callers can splice the result in unconditionally.
  const auto editor_in = [&](std::string_view id) {
    std::list<ArchiveFile> files;
    if (options.editor && options.editor->component == id)
      files.push_back({"bin/" + options.editor->path, "#!/bin/sh\necho zoqEditor \"$@\"\n", {}, 493});
    return files;
  };
  std::list<ArchiveFile> runtime = editor_in("runtime");
  runtime.splice(runtime.end(), std::list<ArchiveFile>{
      {"bin/zoqPlayer.exe", "#!/bin/sh\necho zoqPlayer \"$@\"\n", {}, 493},
      {"bin/zoqBuildManifest.json", serialize_build_manifest_pretty(manifest.build), {}, 420},
      {"version.txt", options.version + "\n", {}, 420},
      {"Data/Base/engine.pak", std::string(64 * 1024, 'p'), {}, 420},
  });
  if (options.padding_bytes) {
    write_blob(scratch / "blob.bin", options.padding_bytes);
    runtime.push_back({"Data/Base/blob.bin", {}, scratch / "blob.bin", 420});
  }
  std::list<ArchiveFile> docs{{"docs/index.html", "<!doctype html><title>ZOQ</title>\n", {}, 420}};
  docs.splice(docs.end(), editor_in("docs"));
  if (options.docs_padding_bytes) {
    write_blob(scratch / "docs-blob.bin", options.docs_padding_bytes);
    docs.push_back({"docs/blob.bin", {}, scratch / "docs-blob.bin", 420});
  }
  for (std::size_t i = 0; i < options.docs_small_files; ++i) {
    // At most 1000 files share a directory: i = 1234 becomes docs/many/001/001234.txt.
    docs.push_back({fmt::format("docs/many/{:03}/{:06}.txt", i / 1000, i), fmt::format("page {}\n", i), {}, 420});
  }
  auto samples = component(source, archives, "samples", {{"samples/readme.txt", "Samples of ZOQ.\n", {}, 420}});
  samples.dependencies = {"runtime"};
  manifest.components = {component(source, archives, "runtime", runtime), component(source, archives, "docs", docs),
                         std::move(samples)};
  for (std::size_t i = 1; i <= options.extra_components; ++i) {
    const std::string id = fmt::format("extra{:02}", i);
    manifest.components.push_back(component(
        source, archives, id, {{fmt::format("extras/{}.txt", id), fmt::format("Extra {}.\n", id), {}, 420}}));
  }
  // Only now are the blobs no longer needed, as the runtime and docs archives that stream them are
  // closed.
  fs::remove_all(scratch);
  if (auto valid = validate_release_manifest(manifest); !valid) {
    throw std::runtime_error("engine release fixture is invalid: " + valid.error().display());
  }
  for (const auto& c : manifest.components) release.archives.push_back(c.archive.target);

  const std::string text = serialize_release_manifest(manifest);
  // Made from the same string that is written below, so size and digest match the file byte for
  // byte.
  release.release_target = {"releases/" + manifest.release_id + "/release.json", text.size(), sha256_of(text)};
  write_file(source / release.release_target.path, text);
  release.catalog = valid_catalog();
  release.catalog.releases.front() = make_catalog_entry(manifest.release_id, options.version);
  // make_catalog_entry fills in a made-up size and digest; the real target replaces them so that
  // the entry leads to the document just written.
  release.catalog.releases.front().manifest = release.release_target;
  // Every call overwrites this catalog with its own single release. For several releases in one
  // source, call write_engine_catalog after the last of them.
  write_file(source / "catalog/stable.json", serialize_catalog(release.catalog));
  return release;
}

// Takes the one entry each release's own catalog holds and keeps the order given. An empty vector
// writes a catalog without releases.
void write_engine_catalog(const fs::path& source, const std::vector<const EngineRelease*>& releases) {
  Catalog catalog = valid_catalog();
  catalog.releases.clear();
  for (const EngineRelease* release : releases) catalog.releases.push_back(release->catalog.releases.front());
  write_file(source / "catalog/stable.json", serialize_catalog(catalog));
}

SignedMirror sign_engine_release(const fs::path& out, const fs::path& source, bool consistent) {
  std::string args = "'" + out.string() + "' files '" + source.string() + "'";
  if (consistent) args += " consistent";
  if (run_tuf_peer("generate.mjs", args) != 0) throw std::runtime_error("the TUF peer could not sign the release");
  // The peer signs into `out`/files; clients start from its root.json and read the stage "good".
  return {out / "files/root.json", out / "files/good"};
}

}  // namespace zoq::testing
