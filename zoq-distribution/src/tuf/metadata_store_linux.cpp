/*
 * Keeps the metadata files in one directory and turns each I/O failure of a change into a TufError
 * naming the operation and the path. Writing goes either through write in one call or through
 * stage and then publish, which lets the caller check the content in between. Reading reports no
 * errors.
 */
#include <fmt/format.h>

#include "tuf/metadata_store.hpp"
#include "zoq/base/atomic_file.hpp"
#include "zoq/base/bounded_read.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/io_error.hpp"

namespace zoq::distribution::tuf {
namespace {

TufError store_error(std::string_view what, const std::filesystem::path& path, const IoError& error) {
  const std::string reason = error.os_code() ? os_error_text(*error.os_code()) : error.message();
  return TufError(fmt::format("metadata store: cannot {} {}: {}", what, path.string(), reason));
}

}  // namespace

std::expected<MetadataStore, TufError> MetadataStore::open(std::filesystem::path directory) {
  if (auto removed = remove_stale_temporary_files(directory); !removed) {
    return std::unexpected(store_error("clean", directory, removed.error()));
  }
  return MetadataStore(std::move(directory));
}

std::optional<std::string> MetadataStore::read(std::string_view name, std::size_t limit) const {
  // The cause of a failed read is dropped, so callers treat an unreadable file like an absent one.
  auto bytes = read_whole_file(directory_ / std::string(name), limit, LinkRule::Refuse);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

std::expected<void, TufError> MetadataStore::write(std::string_view name, std::string_view bytes) const {
  const auto target = directory_ / std::string(name);
  if (auto written = atomic_replace_file(target, bytes, 0600); !written) {
    return std::unexpected(store_error("write", target, written.error()));
  }
  return {};
}

std::expected<StagedFile, TufError> MetadataStore::stage(std::string_view name, std::string_view bytes) const {
  const auto target = directory_ / std::string(name);
  auto staged = StagedFile::create(target, bytes, 0600);
  if (!staged) return std::unexpected(store_error("write", target, staged.error()));
  return std::move(*staged);
}

std::expected<void, TufError> MetadataStore::publish(std::string_view name, StagedFile staged) const {
  const auto target = directory_ / std::string(name);
  // The destination was fixed when stage created the file; `name` only feeds the error text here,
  // so it must be the name given to stage.
  if (auto published = std::move(staged).publish_replacing(); !published) {
    return std::unexpected(store_error("write", target, published.error()));
  }
  return {};
}

std::expected<void, TufError> MetadataStore::remove(std::string_view name) const {
  const auto path = directory_ / std::string(name);
  const auto removed = remove_file(path);
  if (!removed) return std::unexpected(store_error("remove", path, removed.error()));
  // A file that was not there counts as success and leaves nothing to sync. After a real removal
  // the directory is synced, since otherwise a crash could bring the old file back.
  if (!*removed) return {};
  if (auto synced = sync_directory(directory_); !synced) {
    return std::unexpected(store_error("sync", directory_, synced.error()));
  }
  return {};
}

}  // namespace zoq::distribution::tuf
