/*
 * Turns the raw bytes of a role's file into typed metadata and decides whether enough of the
 * role's keys signed it. parse_envelope has to come first: it pulls out the signatures, the
 * "signed" value and that value's canonical text. The decode functions then read only the signed
 * value and verify_role only the signatures and canonical text, so the two can run side by side.
 * Decoding says nothing about who signed; that rests on verify_role alone.
 */
#include "tuf/metadata_decode.hpp"

#include <algorithm>
#include <charconv>
#include <set>

#include <fmt/format.h>

#include "tuf/canonical_json.hpp"
#include "tuf/crypto.hpp"
#include "tuf/json_reader.hpp"
#include "zoq/base/try.hpp"

namespace zoq::distribution::tuf {
namespace {

using Kind = JsonValue::Kind;

// The JSON kinds a metadata field may have; an integer is either number kind
// without a fraction.
enum class Want { string, object, array, boolean, integer };

bool has_kind(const JsonValue& value, Want want) {
  switch (want) {
    case Want::string: return value.kind() == Kind::string;
    case Want::object: return value.kind() == Kind::object;
    case Want::array: return value.kind() == Kind::array;
    case Want::boolean: return value.kind() == Kind::boolean;
    case Want::integer: return value.kind() == Kind::unsigned_integer || value.kind() == Kind::negative_integer;
  }
  return false;
}

TufError fail(std::string_view file, std::string_view message) { return TufError(fmt::format("{}: {}", file, message)); }

// `object` is a JSON object.
std::expected<const JsonValue*, TufError> member(const JsonValue& object, std::string_view name, Want want,
                                                 std::string_view file, bool optional = false) {
  const JsonValue* found = object.find(name);
  if (found == nullptr) {
    if (optional) return nullptr;
    return std::unexpected(fail(file, fmt::format("missing \"{}\"", name)));
  }
  // Optional excuses absence only: a member that is there with the wrong kind is an error either
  // way.
  if (!has_kind(*found, want)) return std::unexpected(fail(file, fmt::format("\"{}\" has the wrong type", name)));
  return found;
}

// `value` is an integer.
std::expected<std::uint64_t, TufError> positive(const JsonValue& value, std::string_view what, std::string_view file,
                                                bool allow_zero = false) {
  if (value.kind() == Kind::negative_integer || (value.as_unsigned() == 0 && !allow_zero))
    return std::unexpected(fail(file, fmt::format("{} must be above 0", what)));
  return value.as_unsigned();
}

// Reads the fields that all four roles share. The "_type" check keeps a file of one role from
// being taken for another, which signatures alone would not prevent when one key serves several
// roles.
std::expected<SignedCommon, TufError> common(const JsonValue& signed_value, std::string_view type,
                                             std::string_view file) {
  SignedCommon out;
  auto kind = ZOQ_TRY(member(signed_value, "_type", Want::string, file));
  if (kind->as_string() != type) return std::unexpected(fail(file, fmt::format("\"_type\" is not \"{}\"", type)));
  auto spec = ZOQ_TRY(member(signed_value, "spec_version", Want::string, file));
  out.spec_version = spec->as_string();
  // "1.0.31" passes; "2.0" lacks the prefix, "10.0" has no dot in second place, and a bare "1." is
  // too short.
  if (!(out.spec_version.starts_with("1.") && out.spec_version.size() > 2))
    return std::unexpected(fail(file, fmt::format("unsupported spec_version \"{}\"", out.spec_version)));
  auto version = ZOQ_TRY(member(signed_value, "version", Want::integer, file));
  out.version = ZOQ_TRY(positive(*version, "version", file));
  auto expires = ZOQ_TRY(member(signed_value, "expires", Want::string, file));
  auto when = parse_expires(expires->as_string());
  if (!when) return std::unexpected(fail(file, "\"expires\" is not YYYY-MM-DDTHH:MM:SSZ"));
  out.expires = *when;
  return out;
}

// `value` is an object.
std::expected<Hashes, TufError> hashes(const JsonValue& value, std::string_view file) {
  Hashes out;
  for (const auto& [name, digest] : value.as_object()) {
    if (digest.kind() != Kind::string) return std::unexpected(fail(file, "a hash is not a string"));
    out.append_in_order(name, digest.as_string());
  }
  return out;
}

std::expected<MetaFile, TufError> meta_file(const JsonValue& value, std::string_view file) {
  if (value.kind() != Kind::object) return std::unexpected(fail(file, "a meta entry is not an object"));
  MetaFile out;
  auto version = ZOQ_TRY(member(value, "version", Want::integer, file));
  out.version = ZOQ_TRY(positive(*version, "meta version", file));
  auto length = ZOQ_TRY(member(value, "length", Want::integer, file, true));
  // A length of 0 is allowed, unlike a version of 0. When the member is absent, out.length stays
  // unset and the loader falls back to its configured limit for the download.
  if (length) out.length = ZOQ_TRY(positive(*length, "meta length", file, true));
  auto h = ZOQ_TRY(member(value, "hashes", Want::object, file, true));
  if (h) {
    out.hashes = ZOQ_TRY(hashes(*h, file));
    // An absent "hashes" leaves out.hashes empty, which check_meta in the loader reads as nothing
    // to compare. A present but empty object would look the same there, so it is refused here.
    if (out.hashes.empty()) return std::unexpected(fail(file, "\"hashes\" is empty"));
  }
  return out;
}

// True only when all of `text` is decimal digits and fits Int. from_chars takes a minus sign for a
// signed Int, so a year of "-123" gets past it and is caught by the search for non-digits.
template <class Int>
bool digits(std::string_view text, Int& out) {
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() &&
         text.find_first_not_of("0123456789") == std::string_view::npos;
}

// The member `name` of `object`, which `member` found.
JsonValue& member_for_moving(JsonValue& object, std::string_view name) {
  auto& members = object.as_object();
  // lower_bound gives the first member not below `name`, which is the right one only because the
  // caller has already found it and members are sorted by name. For an absent name it would be a
  // neighbour or the end.
  return std::lower_bound(members.begin(), members.end(), name,
                          [](const JsonValue::Member& m, std::string_view key) { return m.first < key; })
      ->second;
}

}  // namespace

std::optional<std::chrono::sys_seconds> parse_expires(std::string_view t) {
  using namespace std::chrono;
  if (t.size() != 20 || t[4] != '-' || t[7] != '-' || t[10] != 'T' || t[13] != ':' || t[16] != ':' || t[19] != 'Z')
    return std::nullopt;
  int y = 0;
  unsigned mo = 0, d = 0, h = 0, mi = 0, s = 0;
  if (!digits(t.substr(0, 4), y) || !digits(t.substr(5, 2), mo) || !digits(t.substr(8, 2), d) ||
      !digits(t.substr(11, 2), h) || !digits(t.substr(14, 2), mi) || !digits(t.substr(17, 2), s))
    return std::nullopt;
  year_month_day date{year{y}, month{mo}, day{d}};
  // date.ok() rejects days the calendar lacks, such as 2023-02-29 or month 13. A seconds value of
  // 60 is refused too, so a leap second cannot be written as an expiry.
  if (!date.ok() || h > 23 || mi > 59 || s > 59) return std::nullopt;
  return sys_days(date) + hours(h) + minutes(mi) + seconds(s);
}

std::expected<Envelope, TufError> parse_envelope(std::string_view bytes, std::string_view file) {
  auto document = read_metadata_json(bytes);
  if (!document) return std::unexpected(fail(file, document.error()));
  if (document->kind() != Kind::object) return std::unexpected(fail(file, "metadata is not a JSON object"));
  Envelope out;
  auto signatures = ZOQ_TRY(member(*document, "signatures", Want::array, file));
  // Only presence and kind matter here; the returned pointer is const, so the loop below finds the
  // value again to move it.
  ZOQ_TRY(member(*document, "signed", Want::object, file));
  out.signatures.reserve(signatures->as_array().size());
  for (const auto& entry : signatures->as_array()) {
    if (entry.kind() != Kind::object) return std::unexpected(fail(file, "a signature is not an object"));
    auto keyid = ZOQ_TRY(member(entry, "keyid", Want::string, file));
    auto sig = ZOQ_TRY(member(entry, "sig", Want::string, file));
    out.signatures.emplace_back(keyid->as_string(), sig->as_string());
  }
  for (auto& [key, value] : document->as_object()) {
    if (key == "signed") out.signed_value = std::move(value);
  }
  // The signatures cover this form rather than the bytes as received, so spacing in the file does
  // not matter. It is taken once, before decode_targets can empty part of the value.
  auto canonical = canonical_json(out.signed_value);
  if (!canonical) return std::unexpected(fail(file, canonical.error()));
  out.canonical_signed = std::move(*canonical);
  return out;
}

std::expected<RootMetadata, TufError> decode_root(const Envelope& envelope, std::string_view file) {
  const JsonValue& s = envelope.signed_value;
  RootMetadata out;
  static_cast<SignedCommon&>(out) = ZOQ_TRY(common(s, "root", file));
  auto consistent = ZOQ_TRY(member(s, "consistent_snapshot", Want::boolean, file, true));
  out.consistent_snapshot = consistent && consistent->as_boolean();
  auto keys = ZOQ_TRY(member(s, "keys", Want::object, file));
  for (const auto& [keyid, value] : keys->as_object()) {
    if (value.kind() != Kind::object) return std::unexpected(fail(file, "a key is not an object"));
    auto keytype = ZOQ_TRY(member(value, "keytype", Want::string, file));
    auto scheme = ZOQ_TRY(member(value, "scheme", Want::string, file));
    auto keyval = ZOQ_TRY(member(value, "keyval", Want::object, file));
    auto pub = ZOQ_TRY(member(*keyval, "public", Want::string, file));
    // A key id is the repository's name for the key and is not recomputed:
    // repositories hash the whole key object, fields unknown here included.
    out.keys[keyid] = Key{keytype->as_string(), scheme->as_string(), pub->as_string()};
  }
  auto roles = ZOQ_TRY(member(s, "roles", Want::object, file));
  // A root must define these four roles, which is why verify_role and the loader may look them up
  // with at(). Other entries in "roles" are ignored.
  for (const char* name : {"root", "timestamp", "snapshot", "targets"}) {
    auto role = ZOQ_TRY(member(*roles, name, Want::object, file));
    auto keyids = ZOQ_TRY(member(*role, "keyids", Want::array, file));
    auto threshold = ZOQ_TRY(member(*role, "threshold", Want::integer, file));
    Role r;
    r.threshold = ZOQ_TRY(positive(*threshold, "threshold", file));
    std::set<std::string_view> seen;
    for (const auto& id : keyids->as_array()) {
      if (id.kind() != Kind::string) return std::unexpected(fail(file, "a key id is not a string"));
      if (!seen.insert(id.as_string()).second)
        return std::unexpected(fail(file, fmt::format("role {} repeats a key id", name)));
      // Each id kept in a role therefore has an entry in out.keys, and verify_role relies on that
      // when it fetches the key with at().
      if (!out.keys.contains(id.as_string()))
        return std::unexpected(fail(file, fmt::format("role {} names an unknown key", name)));
      r.keyids.push_back(id.as_string());
    }
    out.roles[name] = std::move(r);
  }
  return out;
}

std::expected<TimestampMetadata, TufError> decode_timestamp(const Envelope& envelope, std::string_view file) {
  TimestampMetadata out;
  static_cast<SignedCommon&>(out) = ZOQ_TRY(common(envelope.signed_value, "timestamp", file));
  auto meta = ZOQ_TRY(member(envelope.signed_value, "meta", Want::object, file));
  auto snapshot = ZOQ_TRY(member(*meta, "snapshot.json", Want::object, file));
  out.snapshot = ZOQ_TRY(meta_file(*snapshot, file));
  return out;
}

std::expected<SnapshotMetadata, TufError> decode_snapshot(const Envelope& envelope, std::string_view file) {
  SnapshotMetadata out;
  static_cast<SignedCommon&>(out) = ZOQ_TRY(common(envelope.signed_value, "snapshot", file));
  auto meta = ZOQ_TRY(member(envelope.signed_value, "meta", Want::object, file));
  // Each listed file is kept, not just targets.json, because the loader compares all of them with
  // the stored snapshot to detect a rollback. One bad entry refuses the whole file.
  for (const auto& [name, value] : meta->as_object()) out.meta[name] = ZOQ_TRY(meta_file(value, file));
  return out;
}

// Consumes the targets, so an envelope can be decoded this way once; after an error it may be left
// half emptied. It must not touch the signatures or the canonical text, since load_targets has
// verify_role reading them on another thread at the same time.
std::expected<TargetsMetadata, TufError> decode_targets(Envelope& envelope, std::string_view file) {
  TargetsMetadata out;
  static_cast<SignedCommon&>(out) = ZOQ_TRY(common(envelope.signed_value, "targets", file));
  ZOQ_TRY(member(envelope.signed_value, "targets", Want::object, file));
  // Tens of thousands of names and digests are moved, not copied, and the
  // targets member is left empty.
  JsonValue& targets = member_for_moving(envelope.signed_value, "targets");
  out.targets.reserve(targets.as_object().size());
  for (auto& [name, value] : targets.as_object()) {
    if (value.kind() != Kind::object) return std::unexpected(fail(file, "a target is not an object"));
    auto length = ZOQ_TRY(member(value, "length", Want::integer, file));
    ZOQ_TRY(member(value, "hashes", Want::object, file));
    TargetFile target;
    target.length = ZOQ_TRY(positive(*length, "target length", file, true));
    auto& digests = member_for_moving(value, "hashes").as_object();
    target.hashes.reserve(digests.size());
    for (auto& [algorithm, digest] : digests) {
      if (digest.kind() != Kind::string) return std::unexpected(fail(file, "a hash is not a string"));
      target.hashes.append_in_order(algorithm, std::move(digest.as_string()));
    }
    if (target.hashes.empty()) return std::unexpected(fail(file, fmt::format("target {} lists no hash", name)));
    // `name` is moved from here, so the error message above has to come first.
    out.targets.append_in_order(std::move(name), std::move(target));
    // What is left of the entry is freed now, beside the signature check
    // that runs while this decodes, rather than all at once after both.
    value = JsonValue();
  }
  // The member names have been moved away, so the old list is no longer in order and could not be
  // searched; an empty object replaces it.
  targets = JsonValue::object({});
  return out;
}

// Counts distinct public keys, not signatures: with a threshold of 2, two valid signatures under
// ids that share one public key give 1, and the file is refused. A decoded root has thresholds of
// at least 1, so an empty signature list cannot pass.
std::expected<void, TufError> verify_role(const Envelope& envelope, const RootMetadata& root, const std::string& role,
                                          std::string_view file) {
  const Role& r = root.roles.at(role);
  std::set<std::string_view> seen;
  // One key listed under several ids counts once.
  std::set<std::string_view> signers;
  for (const auto& [keyid, sig] : envelope.signatures) {
    // This test comes before the role filter, and the loop does not stop once the threshold is
    // met, so a repeated id refuses the file wherever it stands and whichever role its key belongs
    // to.
    if (!seen.insert(keyid).second) return std::unexpected(fail(file, fmt::format("repeated signature by key {}", keyid)));
    // A signature by a key outside the role is skipped, not an error. load_root needs this: it
    // checks one new root against both the old and the new keys, and either set may be unknown to
    // the other.
    if (std::find(r.keyids.begin(), r.keyids.end(), keyid) == r.keyids.end()) continue;
    const Key& key = root.keys.at(keyid);
    if (!signers.contains(key.public_key) && verify_signature(key, sig, envelope.canonical_signed))
      signers.insert(key.public_key);
  }
  const std::size_t valid = signers.size();
  if (valid < r.threshold)
    return std::unexpected(fail(file, fmt::format("{} of {} required signatures of role {}", valid, r.threshold, role)));
  return {};
}

}  // namespace zoq::distribution::tuf
