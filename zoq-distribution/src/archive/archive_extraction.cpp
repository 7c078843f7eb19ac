/*
 * Unpacks a ZIP archive into a stage directory, accepting only what a given inventory lists. The
 * archive's own length and digest are checked first, and scanning and extraction then work through
 * that same open descriptor rather than the path. Before anything is written, the whole directory
 * of the ZIP is checked by two readers, libzip and the project's scanner, which must agree entry
 * by entry. Each file is then hashed while it is copied and compared with its inventory entry. An
 * error ends the extraction at once and leaves files already written in the stage, so a stage
 * counts as complete only on success.
 */
#include "zoq/distribution/archive/archive_extraction.hpp"

#include <zip.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "archive/chunk_hasher.hpp"
#include "tuf/crypto.hpp"
#include "zoq/base/atomic_file.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/file_metadata.hpp"
#include "zoq/base/file_system_sync.hpp"
#include "zoq/base/installation_tree.hpp"
#include "zoq/base/stream_file.hpp"
#include "zoq/base/try.hpp"
#include "zoq/base/utf8.hpp"
#include "zoq/distribution/archive/archive_cache.hpp"
#include "zoq/distribution/archive/zip_directory.hpp"
#include "zoq/distribution/metadata/validation.hpp"

namespace zoq::distribution {

namespace {

namespace fs = std::filesystem;

// The limit is inclusive: an inventory of 16 files is flushed file by file, one of 17 in a single
// flush at the end.
constexpr std::size_t kFlushEachFileLimit = 16;

// From this size on an archive or entry is hashed on a helper thread while
// the next chunks are read and written; below it a thread costs more than
// it saves.
constexpr std::uint64_t kHelperHashBytes = 1 << 20;

// Write-back of a large file starts every this many bytes, so that its flush
// finds most of it on disk already instead of writing it all then.
constexpr std::uint64_t kWriteBackStep = 8 << 20;

// Shared by the count, duplicate and overlap checks, so all of them report the same text.
constexpr std::string_view kExcessEntries = "duplicate, overlapping or excess ZIP entries";

struct ZipCloser {
  // The archives are only read, so the handle is discarded rather than closed with zip_close,
  // which would write changes back.
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};
using ZipHandle = std::unique_ptr<zip_t, ZipCloser>;
using ZipFileHandle = std::unique_ptr<zip_file_t, ZipFileCloser>;

// Opens the ZIP reader over a copy of the descriptor; libzip owns the copy
// only once the open succeeds.
std::expected<ZipHandle, DistributionError> open_reader(const StreamFile& file, int flags) {
  FileDescriptor copy = ZOQ_TRY(file.duplicate());
  int code = 0;
  zip_t* archive = zip_fdopen(copy.get(), flags, &code);
  if (archive == nullptr) return std::unexpected(ZipError(zip_error_text(code)));
  // Released only after the open has succeeded. Earlier, a failed open would leave the descriptor
  // with no owner.
  copy.release();
  return ZipHandle(archive);
}

// The text comes from the open entry handle, so this must be called before that handle is closed.
DistributionError read_failure(zip_file_t* file) {
  return IoError::custom(IoErrorKind::Other, zip_file_strerror(file));
}

// Steps 1 to 4: the archive path holds a regular file with exactly the
// target's length and digest, read through the returned descriptor.
std::expected<StreamFile, DistributionError> open_verified(const Target& target, const fs::path& path,
                                                           std::span<char> buffer) {
  // Links are not followed: a link at the archive path is refused even when it leads to a good
  // archive.
  const auto status = ZOQ_TRY(metadata_no_follow(path));
  if (!status) return std::unexpected(DistributionError(IoError::from_errno(ENOENT)));
  if (status->type != FileType::Regular) {
    return std::unexpected(DistributionError::invalid("archive is not a regular file"));
  }
  StreamFile file = ZOQ_TRY(StreamFile::open(path, StreamOpen::Read));
  const std::uint64_t size = ZOQ_TRY(file.size());
  if (size != target.size) return std::unexpected(DistributionError::integrity(target.path));
  // Exactly one of the two is set. With the helper, each chunk must be read into the buffer it
  // hands out for that round, since earlier chunks may still be waiting to be hashed; without it,
  // the caller's buffer is reused.
  std::optional<ChunkHasher> helper;
  std::optional<tuf::Digest> digest;
  if (target.size >= kHelperHashBytes) helper.emplace(buffer.size());
  else digest = tuf::Digest::create("sha256");
  std::uint64_t total = 0;
  for (;;) {
    const std::span<char> chunk = helper ? helper->buffer() : buffer;
    const std::size_t n = ZOQ_TRY(file.read(chunk));
    if (n == 0) break;
    total += n;
    // A file that grows while it is read is refused here, without reading on to its new end.
    if (total > target.size) return std::unexpected(DistributionError::integrity(target.path));
    if (helper) helper->hash(n);
    else digest->update(std::string_view(chunk.data(), n));
  }
  if (total != target.size || (helper ? helper->finish_hex() : digest->finish_hex()) != target.sha256) {
    return std::unexpected(DistributionError::integrity(target.path));
  }
  // Hashing left the position at the end of the file; the caller gets the descriptor back at byte
  // 0.
  ZOQ_TRY(file.seek(0));
  return file;
}

// Copies one entry into a new file, hashing what it writes. At most one
// chunk beyond the expected size is read before a long stream is refused.
std::expected<void, DistributionError> copy_entry(zip_t* archive, std::uint64_t index, const FileEntry& entry,
                                                  const fs::path& output, std::span<char> buffer, bool flush) {
  ZipFileHandle source(zip_fopen_index(archive, index, 0));
  if (!source) return std::unexpected(ZipError(zip_strerror(archive)));
  // 493 is decimal for octal 0755 (7*64 + 5*8 + 5). Any other mode in the inventory gives 0644, so
  // no further permission bits reach the disk. The file must be new; an existing one is not
  // overwritten.
  FileDescriptor out = ZOQ_TRY(create_new_file(output, entry.mode == 493 ? 0755 : 0644));
  std::optional<ChunkHasher> helper;
  std::optional<tuf::Digest> digest;
  if (entry.size >= kHelperHashBytes) helper.emplace(buffer.size());
  else digest = tuf::Digest::create("sha256");
  std::uint64_t copied = 0;
  std::uint64_t written_back = 0;
  for (;;) {
    const std::span<char> chunk = helper ? helper->buffer() : buffer;
    // Asks for one byte more than is still expected, so that excess data shows itself. With size
    // 10 and 10 bytes copied it asks for 1: a result of 0 is the proper end, a result of 1 is
    // refused below.
    const std::uint64_t want = std::min<std::uint64_t>(entry.size - copied + 1, chunk.size());
    const zip_int64_t n = zip_fread(source.get(), chunk.data(), want);
    if (n < 0) return std::unexpected(read_failure(source.get()));
    if (n == 0) break;
    // Checked before the write, so the output does not grow beyond the listed size. It also keeps
    // `copied` at or below entry.size, without which the subtraction above would wrap.
    if (static_cast<std::uint64_t>(n) > entry.size - copied) {
      return std::unexpected(DistributionError::integrity(entry.path));
    }
    const std::string_view bytes(chunk.data(), static_cast<std::size_t>(n));
    ZOQ_TRY(out.write_all(bytes));
    if (helper) helper->hash(bytes.size());
    else digest->update(bytes);
    copied += static_cast<std::uint64_t>(n);
    if (copied - written_back >= kWriteBackStep) {
      // Covers only the bytes added since the last start, so ranges neither overlap nor leave
      // gaps. The rest after the last full step is left to the flush.
      ZOQ_TRY(out.start_write_back(written_back, copied - written_back));
      written_back = copied;
    }
  }
  if (copied != entry.size || (helper ? helper->finish_hex() : digest->finish_hex()) != entry.sha256) {
    return std::unexpected(DistributionError::integrity(entry.path));
  }
  // The flush needs the open descriptor, so it comes before the close. The close is checked as
  // well, because it can still report a write error.
  if (flush) ZOQ_TRY(out.sync());
  ZOQ_TRY(out.close());
  return {};
}

}  // namespace

std::expected<void, DistributionError> extract_archive_into_stage(const Target& archive,
                                                                  std::span<const FileEntry> inventory,
                                                                  const fs::path& archive_path, const fs::path& stage,
                                                                  ExtractedFiles flush) {
  // One buffer serves the archive check and then the small entries in turn; entries are copied one
  // after another, so they can share it.
  std::vector<char> buffer(kArchiveChunkSize, '\0');
  StreamFile file = ZOQ_TRY(open_verified(archive, archive_path, buffer));
  ZipHandle reader = ZOQ_TRY(open_reader(file, 0));

  // The map and both path sets hold views into the inventory's strings, so the inventory must stay
  // unchanged until the function returns.
  std::map<std::string_view, const FileEntry*> files;
  std::set<std::string_view> directories;
  for (const auto& entry : inventory) {
    files.emplace(entry.path, &entry);
    const std::string_view path = entry.path;
    // Collects every parent of a listed file: "a/b/c.txt" adds "a" and "a/b". These are the only
    // directory entries the archive may contain.
    for (std::size_t slash = path.find('/'); slash != std::string_view::npos; slash = path.find('/', slash + 1)) {
      directories.insert(path.substr(0, slash));
    }
  }

  const auto size = ZOQ_TRY(file.size());
  const ZipDirectory directory = ZOQ_TRY(scan_zip_directory(
      size, [&file](std::span<char> bytes, std::uint64_t offset) { return file.read_at(bytes, offset); }));
  const zip_int64_t entry_count = zip_get_num_entries(reader.get(), 0);
  if (entry_count < 0) return std::unexpected(ZipError(zip_strerror(reader.get())));
  std::size_t allowed = 0;
  // If the sum does not fit, the largest value stands in for it, so that a wrapped small number
  // cannot refuse a good archive.
  if (__builtin_add_overflow(files.size(), directories.size(), &allowed)) {
    allowed = std::numeric_limits<std::size_t>::max();
  }
  // An archive may hold at most one entry for each listed file and each of their parent
  // directories. More records than distinct names means that some name occurs twice.
  if (static_cast<std::uint64_t>(entry_count) > allowed || directory.records.size() > directory.distinct_names) {
    return std::unexpected(DistributionError::invalid(kExcessEntries));
  }

  std::vector<const ZipRecord*> ranges;
  for (const auto& record : directory.records) ranges.push_back(&record);
  // Sorted by position, each entry needs comparing only with the one before it. Ranges 0 to 100
  // and 90 to 200 are refused because 90 is below 100, while a start at exactly 100 is accepted.
  std::sort(ranges.begin(), ranges.end(),
            [](const ZipRecord* a, const ZipRecord* b) { return a->local_offset < b->local_offset; });
  std::uint64_t previous_end = 0;
  for (const ZipRecord* record : ranges) {
    if (record->data_end > directory.central_directory_offset || record->local_offset < previous_end) {
      return std::unexpected(DistributionError::invalid(kExcessEntries));
    }
    previous_end = record->data_end;
  }

  {
    // The library compares every local header with its central record; the
    // scanner adds that no bytes hide between entries, and that both read
    // the same central directory.
    ZipHandle strict = ZOQ_TRY(open_reader(file, ZIP_CHECKCONS));
    ZOQ_TRY(check_zip_coverage(directory));
    if (static_cast<std::uint64_t>(entry_count) != directory.records.size()) {
      return std::unexpected(ZipError(zip_error_text(ZIP_ER_INCONS)));
    }
    // Proves that index i means the same entry to libzip and to the scanner. The extraction loop
    // relies on this, since it uses one index for both.
    for (std::size_t i = 0; i < directory.records.size(); ++i) {
      const char* name = zip_get_name(reader.get(), i, ZIP_FL_ENC_RAW);
      if (name == nullptr) return std::unexpected(ZipError(zip_strerror(reader.get())));
      const std::string_view raw = directory.records[i].name;
      // libzip gives the name as a C string that ends at the first zero byte, so the scanner's
      // name is cut there too: "a", a zero byte and "b" compare as "a". The full name is validated
      // later.
      if (std::string_view(name) != raw.substr(0, raw.find('\0'))) {
        return std::unexpected(ZipError(zip_error_text(ZIP_ER_INCONS)));
      }
    }
  }

  // A few files are flushed as written: a flush of the whole file system
  // would also write out whatever else is waiting on it. Many files are
  // flushed at the end at once: one journal commit where a flush per file
  // costs thousands. That flush is opened before the first file is written
  // (once the stage exists), so that it also reports a write-back that
  // failed early.
  const bool flush_each = flush == ExtractedFiles::Flushed && files.size() <= kFlushEachFileLimit;
  const bool flush_at_end = flush == ExtractedFiles::Flushed && !flush_each;
  std::optional<FileSystemFlush> flush_all;
  // Holds names without their trailing slash, so a file "a" and a directory "a/" count as
  // duplicates of each other.
  std::set<std::string> seen;
  std::set<std::string_view> extracted;
  std::set<fs::path> made_directories;
  for (std::size_t index = 0; index < directory.records.size(); ++index) {
    const ZipRecord& record = directory.records[index];
    zip_stat_t stat;
    zip_stat_init(&stat);
    if (zip_stat_index(reader.get(), index, ZIP_FL_ENC_RAW, &stat) != 0) {
      return std::unexpected(ZipError(zip_strerror(reader.get())));
    }
    // The field has a meaning only when its bit in `valid` is set, so the bit is tested first.
    if ((stat.valid & ZIP_STAT_ENCRYPTION_METHOD) && stat.encryption_method != ZIP_EM_NONE) {
      return std::unexpected(ZipError(zip_error_text(ZIP_ER_NOPASSWD)));
    }

    std::string_view name = record.name;
    if (!is_valid_utf8(name)) return std::unexpected(DistributionError::invalid("ZIP entry name is not UTF-8"));
    bool is_directory = false;
    if (!name.empty() && name.back() == '\\') {
      return std::unexpected(DistributionError::invalid("directory name must end in slash"));
    }
    if (!name.empty() && name.back() == '/') {
      is_directory = true;
      name.remove_suffix(1);
    }
    // Runs before the name is looked up or used in an error text below. A bare "/" arrives here as
    // an empty name.
    ZOQ_TRY(validate_relative_path(name));

    const std::uint32_t type = zip_entry_type_bits(record);
    // These are the Unix file type bits: 0xA000 is a symbolic link, 0x4000 a directory and 0x8000
    // a regular file. Zero means that the entry records no type, and the trailing slash alone
    // decides.
    const bool link = type == 0xA000;
    const bool encrypted = (record.flags & 0x0001) != 0;
    if (!seen.emplace(name).second || encrypted || link || !zip_compression_method_supported(record.method, 0)) {
      return std::unexpected(DistributionError::invalid("unsupported or duplicate ZIP entry: " + std::string(name)));
    }

    if (is_directory) {
      // A directory entry is only checked, not created. Directories come into being below as
      // parents of the files, so an archive without directory entries extracts just the same.
      if ((type != 0 && type != 0x4000) || stat.size != 0 || !directories.contains(name)) {
        return std::unexpected(DistributionError::invalid("unexpected ZIP directory: " + std::string(name)));
      }
      ZipFileHandle content(zip_fopen_index(reader.get(), index, 0));
      if (!content) return std::unexpected(ZipError(zip_strerror(reader.get())));
      char byte = 0;
      // The recorded size of 0 is only a claim, so one byte is actually asked for to see that the
      // entry is empty.
      const zip_int64_t n = zip_fread(content.get(), &byte, 1);
      if (n < 0) return std::unexpected(read_failure(content.get()));
      if (n > 0) return std::unexpected(DistributionError::invalid("ZIP directory contains data"));
      continue;
    }

    if (type != 0 && type != 0x8000) {
      return std::unexpected(DistributionError::invalid("unsupported ZIP file type: " + std::string(name)));
    }
    const auto found = files.find(name);
    if (found == files.end()) {
      return std::unexpected(DistributionError::invalid("unlisted ZIP file: " + std::string(name)));
    }
    const FileEntry& entry = *found->second;
    // Compares the size the archive claims, which refuses a wrong entry before its file is
    // created; copy_entry then counts the real bytes.
    if (stat.size != entry.size) return std::unexpected(DistributionError::integrity(entry.path));
    // The output path and mode come from the inventory, not from the ZIP record.
    const fs::path output = stage / entry.path;
    const fs::path parent = output.parent_path();
    if (parent.empty()) return std::unexpected(DistributionError::invalid("missing output parent"));
    // Remembers parents already made, so many files in one directory cost one creation call. The
    // same set later tells which directories to flush.
    if (!made_directories.contains(parent)) {
      ZOQ_TRY(create_private_directories(parent));
      made_directories.insert(parent);
    }
    if (flush_at_end && !flush_all) flush_all = ZOQ_TRY(FileSystemFlush::open(stage));
    ZOQ_TRY(copy_entry(reader.get(), index, entry, output, buffer, flush_each));
    extracted.insert(found->first);
  }
  // Names enter `extracted` only after a lookup in `files`, so comparing the sizes is enough to
  // show that none is missing.
  if (extracted.size() < files.size()) {
    return std::unexpected(DistributionError::invalid("ZIP archive is missing inventory files"));
  }
  if (flush_each) {
    // A new directory's name is stored in its parent, so every level up to the stage needs a
    // flush. The walk stops at the first level already named: after "a/b" has added "a/b" and "a",
    // "a/c" adds only itself.
    std::set<fs::path> named{stage};
    for (fs::path directory : made_directories) {
      for (; directory != stage && named.insert(directory).second; directory = directory.parent_path()) {
      }
    }
    for (const fs::path& directory : named) ZOQ_TRY(sync_directory(directory));
  } else if (flush_all) {
    ZOQ_TRY(flush_all->run());
  }
  return {};
}

}  // namespace zoq::distribution
