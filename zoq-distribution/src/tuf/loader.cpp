#include "zoq/distribution/tuf/loader.hpp"

#include <algorithm>
#include <future>
#include <set>
#include <vector>

#include <fmt/chrono.h>
#include <fmt/format.h>

#include "tuf/crypto.hpp"
#include "tuf/metadata_decode.hpp"
#include "tuf/metadata_store.hpp"
#include "zoq/base/blocking_pool.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution::tuf {

std::string TufError::debug() const { return "TufError(" + debug_quote(message_) + ")"; }

// One run of the client workflow against one store.
class Load {
 public:
  explicit Load(LoaderConfig config)
      : config_(std::move(config)),
        now_(std::chrono::floor<std::chrono::seconds>(config_.clock ? config_.clock()
                                                                    : std::chrono::system_clock::now())) {}

  std::expected<LoadedRepository, TufError> run() {
    auto loaded = run_steps();
    // A write that failed came before whatever followed it.
    if (auto stored = written(); !stored) return std::unexpected(stored.error());
    return loaded;
  }

 private:
  std::expected<LoadedRepository, TufError> run_steps() {
    if (!config_.transport) return std::unexpected(TufError("no transport configured"));
    auto store = ZOQ_TRY(MetadataStore::open(config_.metadata_store));
    store_.emplace(std::move(store));
    LoadedRepository out;
    out.root_ = ZOQ_TRY(load_root());
    out.timestamp_ = ZOQ_TRY(load_timestamp(out.root_));
    out.snapshot_ = ZOQ_TRY(load_snapshot(out.root_, out.timestamp_));
    out.targets_ = ZOQ_TRY(load_targets(out.root_, out.snapshot_));
    out.store_ = config_.metadata_store;
    out.targets_base_url_ = config_.targets_base_url;
    out.transport_ = std::shared_ptr<const Transport>(std::move(config_.transport));
    return out;
  }

  // The store's writes run one at a time and in order, beside the fetches
  // and checks that come after them: a write starts once the one before it
  // succeeded (a failure ends the chain and is the load's error, since it
  // came first), and the load ends only once the last write is on disk. A
  // few writes may wait in the chain, one thread each, so the load does not
  // wait for the disk between roles; a long root walk waits every few.
  std::expected<void, TufError> written() {
    chained_ = 0;
    if (!writing_.valid()) return {};
    return writing_.get();
  }

  std::expected<void, TufError> write(std::string name, std::string bytes) {
    if (chained_ == max_chained_writes) ZOQ_TRY(written());
    ++chained_;
    writing_ = std::async(std::launch::async, [this, before = std::move(writing_), name = std::move(name),
                                               bytes = std::move(bytes)]() mutable -> std::expected<void, TufError> {
      if (before.valid()) ZOQ_TRY(before.get());
      return store_->write(name, bytes);
    });
    return {};
  }

  // Fetches within `limit`, stopping as soon as the body passes it. nullopt
  // for a missing file when `missing_ok`.
  std::expected<std::optional<std::string>, TufError> fetch(const std::string& name, std::size_t limit,
                                                            bool missing_ok = false) {
    const std::string url = config_.metadata_base_url + name;
    auto stream = config_.transport->fetch(url);
    if (!stream) {
      if (missing_ok && stream.error().kind() == TransportErrorKind::FileNotFound) return std::nullopt;
      return std::unexpected(TufError(fmt::format("{}: {}", name, stream.error().display())));
    }
    std::string bytes;
    // One buffer for the whole body when its size is announced; never more
    // than the limit, whatever the announcement says.
    if (auto size = (*stream)->size_hint()) bytes.reserve(std::min<std::uint64_t>(*size, limit));
    for (;;) {
      auto chunk = (*stream)->next();
      if (!chunk) return std::unexpected(TufError(fmt::format("{}: {}", name, chunk.error().display())));
      if (!*chunk) break;
      if (bytes.size() + (*chunk)->size() > limit)
        return std::unexpected(TufError(fmt::format("{}: exceeds the size limit of {} bytes", name, limit)));
      bytes += **chunk;
    }
    return bytes;
  }

  std::expected<std::string, TufError> fetch_required(const std::string& name, std::size_t limit) {
    auto bytes = ZOQ_TRY(fetch(name, limit));
    return std::move(*bytes);
  }

  std::expected<void, TufError> check_expiry(const SignedCommon& metadata, std::string_view file) const {
    if (config_.enforce_expiration && metadata.expires <= now_)
      return std::unexpected(TufError(fmt::format("{}: expired at {:%Y-%m-%dT%H:%M:%SZ}", file, metadata.expires)));
    return {};
  }

  // Length and every supported listed hash of a file named by the meta of a
  // parent role.
  static std::expected<void, TufError> check_meta(const MetaFile& meta, std::string_view bytes, std::string_view file,
                                                  std::string_view parent) {
    if (meta.length && bytes.size() != *meta.length)
      return std::unexpected(TufError(fmt::format("{}: length {} does not match the length {} listed in {}", file,
                                                  bytes.size(), *meta.length, parent)));
    bool checked = meta.hashes.empty();
    for (const auto& [algorithm, expected] : meta.hashes) {
      auto actual = hex_digest(algorithm, bytes);
      if (!actual) continue;
      if (*actual != expected)
        return std::unexpected(TufError(fmt::format("{}: {} hash does not match {}", file, algorithm, parent)));
      checked = true;
    }
    if (!checked) return std::unexpected(TufError(fmt::format("{}: {} lists no supported hash", file, parent)));
    return {};
  }

  static std::expected<RootMetadata, TufError> self_signed_root(std::string_view bytes, std::string_view file) {
    auto envelope = ZOQ_TRY(parse_envelope(bytes, file));
    auto root = ZOQ_TRY(decode_root(envelope, file));
    ZOQ_TRY(verify_role(envelope, root, "root", file));
    return root;
  }

  static bool keys_changed(const RootMetadata& a, const RootMetadata& b, const std::string& role) {
    const Role& x = a.roles.at(role);
    const Role& y = b.roles.at(role);
    return std::set(x.keyids.begin(), x.keyids.end()) != std::set(y.keyids.begin(), y.keyids.end());
  }

  std::expected<RootMetadata, TufError> load_root() {
    const auto& limits = config_.limits;
    RootMetadata trusted = ZOQ_TRY(self_signed_root(config_.initial_root, "trusted root"));
    // The walk starts at the newest root this client has trusted; a stored
    // root that no longer verifies is an error, never silently dropped.
    if (auto stored = store_->read("root.json", limits.root_max_length)) {
      auto root = self_signed_root(*stored, "stored root.json");
      if (!root) return std::unexpected(root.error());
      if (root->version >= trusted.version) trusted = std::move(*root);
      else ZOQ_TRY(write("root.json", config_.initial_root));
    } else {
      ZOQ_TRY(write("root.json", config_.initial_root));
    }
    const RootMetadata start = trusted;
    for (std::size_t i = 0; i < limits.max_root_rotations; ++i) {
      const std::uint64_t version = trusted.version + 1;
      const std::string name = fmt::format("{}.root.json", version);
      auto bytes = ZOQ_TRY(fetch(name, limits.root_max_length, true));
      if (!bytes) break;
      auto envelope = ZOQ_TRY(parse_envelope(*bytes, name));
      auto next = ZOQ_TRY(decode_root(envelope, name));
      auto by_old = verify_role(envelope, trusted, "root", name);
      if (!by_old) return std::unexpected(TufError(by_old.error().message() + " of the trusted root"));
      auto by_new = verify_role(envelope, next, "root", name);
      if (!by_new) return std::unexpected(TufError(by_new.error().message() + " of the new root"));
      if (next.version != version)
        return std::unexpected(TufError(fmt::format("{}: carries version {}", name, next.version)));
      ZOQ_TRY(write("root.json", std::move(*bytes)));
      trusted = std::move(next);
    }
    ZOQ_TRY(check_expiry(trusted, "root.json"));
    // Fast-forward recovery: versions signed by rotated-away keys must not
    // pin the repository's future versions.
    if (keys_changed(start, trusted, "timestamp") || keys_changed(start, trusted, "snapshot")) {
      ZOQ_TRY(written());
      ZOQ_TRY(store_->remove("timestamp.json"));
      ZOQ_TRY(store_->remove("snapshot.json"));
    }
    return trusted;
  }

  // A stored file of `role` that still parses and verifies, else nullopt.
  template <class Decode>
  auto stored(const char* name, std::size_t limit, const RootMetadata& root, const std::string& role, Decode decode)
      -> std::optional<typename decltype(decode(std::declval<Envelope>(), ""))::value_type> {
    auto bytes = store_->read(name, limit);
    if (!bytes) return std::nullopt;
    auto envelope = parse_envelope(*bytes, name);
    if (!envelope || !verify_role(*envelope, root, role, name)) return std::nullopt;
    auto value = decode(*envelope, name);
    if (!value) return std::nullopt;
    return std::move(*value);
  }

  std::expected<TimestampMetadata, TufError> load_timestamp(const RootMetadata& root) {
    const std::size_t limit = config_.limits.timestamp_max_length;
    auto trusted = stored("timestamp.json", limit, root, "timestamp", decode_timestamp);
    const std::string name = "timestamp.json";
    auto bytes = ZOQ_TRY(fetch_required(name, limit));
    auto envelope = ZOQ_TRY(parse_envelope(bytes, name));
    auto fresh = ZOQ_TRY(decode_timestamp(envelope, name));
    ZOQ_TRY(verify_role(envelope, root, "timestamp", name));
    if (trusted) {
      if (fresh.version < trusted->version)
        return std::unexpected(TufError(fmt::format("{}: version {} is older than the trusted version {} (rollback)",
                                                    name, fresh.version, trusted->version)));
      if (fresh.snapshot.version < trusted->snapshot.version)
        return std::unexpected(TufError(fmt::format(
            "{}: names snapshot version {}, older than the trusted snapshot version {} (rollback)", name,
            fresh.snapshot.version, trusted->snapshot.version)));
      if (fresh.version == trusted->version) {
        ZOQ_TRY(check_expiry(*trusted, name));
        return std::move(*trusted);
      }
    }
    ZOQ_TRY(check_expiry(fresh, name));
    // Stored at once: a later refusal must not let this superseded version
    // be replayed on the next load.
    ZOQ_TRY(write(name, std::move(bytes)));
    return fresh;
  }

  std::expected<SnapshotMetadata, TufError> load_snapshot(const RootMetadata& root, const TimestampMetadata& timestamp) {
    const MetaFile& meta = timestamp.snapshot;
    const std::size_t limit = meta.length.value_or(config_.limits.snapshot_max_length);
    auto trusted = stored("snapshot.json", config_.limits.snapshot_max_length, root, "snapshot", decode_snapshot);
    const std::string name =
        root.consistent_snapshot ? fmt::format("{}.snapshot.json", meta.version) : std::string("snapshot.json");
    auto bytes = ZOQ_TRY(fetch_required(name, limit));
    ZOQ_TRY(check_meta(meta, bytes, name, "timestamp"));
    auto envelope = ZOQ_TRY(parse_envelope(bytes, name));
    auto fresh = ZOQ_TRY(decode_snapshot(envelope, name));
    ZOQ_TRY(verify_role(envelope, root, "snapshot", name));
    if (fresh.version != meta.version)
      return std::unexpected(TufError(fmt::format("{}: version {} does not match the version {} named by timestamp",
                                                  name, fresh.version, meta.version)));
    if (trusted) {
      for (const auto& [file, old] : trusted->meta) {
        auto it = fresh.meta.find(file);
        if (it == fresh.meta.end())
          return std::unexpected(TufError(fmt::format("{}: no longer lists {} (rollback)", name, file)));
        if (it->second.version < old.version)
          return std::unexpected(TufError(fmt::format("{}: lists {} version {}, older than the trusted version {} (rollback)",
                                                      name, file, it->second.version, old.version)));
      }
    }
    ZOQ_TRY(check_expiry(fresh, name));
    ZOQ_TRY(write("snapshot.json", std::move(bytes)));
    return fresh;
  }

  std::expected<TargetsMetadata, TufError> load_targets(const RootMetadata& root, const SnapshotMetadata& snapshot) {
    auto listed = snapshot.meta.find("targets.json");
    if (listed == snapshot.meta.end()) return std::unexpected(TufError("snapshot.json: does not list targets.json"));
    const MetaFile& meta = listed->second;
    const std::size_t limit = meta.length.value_or(config_.limits.targets_max_length);
    const std::string name =
        root.consistent_snapshot ? fmt::format("{}.targets.json", meta.version) : std::string("targets.json");
    const std::string bytes = ZOQ_TRY(fetch_required(name, limit));
    // The largest file: flushed to a temporary file while it is checked (and
    // deleted if a check refuses it), published once every check passed. Its
    // hashes are taken beside the parse, its signatures checked beside the
    // decode; each pair's errors keep their order.
    auto staging = std::async(std::launch::async, [this, &bytes] { return store_->stage("targets.json", bytes); });
    auto hashed = std::async(std::launch::async, [&] { return check_meta(meta, bytes, name, "snapshot"); });
    auto envelope = parse_envelope(bytes, name);
    ZOQ_TRY(hashed.get());
    if (!envelope) return std::unexpected(envelope.error());
    auto verified = std::async(std::launch::async, [&] { return verify_role(*envelope, root, "targets", name); });
    auto fresh = decode_targets(*envelope, name);
    ZOQ_TRY(verified.get());
    if (!fresh) return std::unexpected(fresh.error());
    if (fresh->version != meta.version)
      return std::unexpected(TufError(fmt::format("{}: version {} does not match the version {} named by snapshot",
                                                  name, fresh->version, meta.version)));
    ZOQ_TRY(check_expiry(*fresh, name));
    ZOQ_TRY(written());
    auto staged = staging.get();
    if (!staged) return std::unexpected(staged.error());
    ZOQ_TRY(store_->publish("targets.json", std::move(*staged)));
    return std::move(*fresh);
  }

  LoaderConfig config_;
  std::optional<MetadataStore> store_;  // opened by run()
  std::chrono::sys_seconds now_;
  // Root, timestamp and snapshot of a load without root updates.
  static constexpr std::size_t max_chained_writes = 3;
  std::size_t chained_ = 0;
  std::future<std::expected<void, TufError>> writing_;  // last: joined before the store goes
};

std::expected<LoadedRepository, TufError> load(LoaderConfig config) { return Load(std::move(config)).run(); }

std::future<std::expected<LoadedRepository, TufError>> load_async(LoaderConfig config) {
  auto pending = run_blocking([config = std::move(config)]() mutable { return load(std::move(config)); });
  return std::async(std::launch::deferred, [pending = std::move(pending)]() mutable
                    -> std::expected<LoadedRepository, TufError> {
    auto outcome = pending.get();
    if (!outcome) return std::unexpected(TufError(outcome.error().display()));
    return std::move(*outcome);
  });
}

}  // namespace zoq::distribution::tuf
