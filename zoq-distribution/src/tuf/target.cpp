/*
 * Turns a signed target name into a URL and a download whose bytes are checked as they stream. A
 * name is validated by from_path and looked up in the loaded targets; read_target then prepares
 * digests for the signed hashes, asks the transport for the URL and wraps the body in a
 * VerifiedTargetStream. Chunks reach the caller before the final check, so a caller may rely on
 * the content only after the stream has ended without an error.
 */
#include <vector>

#include <fmt/format.h>

#include "tuf/crypto.hpp"
#include "zoq/base/error_source.hpp"
#include "zoq/distribution/tuf/loader.hpp"

namespace zoq::distribution::tuf {
namespace {

// Bytes that stay literal in a target URL path; a server or the file
// transport decodes the rest back.
bool keep_literal(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~' || c == '/' || c == '+';
}

std::string percent_encode(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  // Read as unsigned, a byte above 0x7F formats as two digits: 0xC3 becomes %C3. A space becomes
  // %20, and a percent sign in the name becomes %25, so decoding gives back the original name.
  for (unsigned char c : path) {
    if (keep_literal(c)) out.push_back(static_cast<char>(c));
    else out += fmt::format("%{:02X}", c);
  }
  return out;
}

// Passes the body through, refusing it as soon as it passes the signed
// length, and at the end unless length and hashes match.
class VerifiedTargetStream final : public ChunkStream {
 public:
  VerifiedTargetStream(std::unique_ptr<ChunkStream> inner, std::string url, const TargetFile& target,
                       std::vector<std::pair<std::string, Digest>> digests)
      : inner_(std::move(inner)), url_(std::move(url)), target_(target), digests_(std::move(digests)) {}

  std::expected<std::optional<std::string>, TransportError> next() override {
    if (done_) return std::nullopt;
    auto chunk = inner_->next();
    if (!chunk) return finish_with(chunk.error().display());
    if (!*chunk) {
      if (received_ != target_.length)
        return finish_with(fmt::format("target length {} does not match the signed length {}", received_, target_.length));
      // at() cannot throw here, because read_target takes the algorithms from the keys of the same
      // hash map.
      for (auto& [algorithm, digest] : digests_) {
        std::string hex = digest.finish_hex();
        if (hex != target_.hashes.at(algorithm))
          return finish_with(fmt::format("target {} hash does not match the signed hash", algorithm));
        if (algorithm == "sha256") sha256_ = std::move(hex);
      }
      done_ = true;
      return std::nullopt;
    }
    // The subtraction cannot wrap, since received_ never passes the signed length. With a length
    // of 10 and 8 bytes received, a chunk of 3 exceeds the 2 left and is refused before it is
    // hashed or handed on.
    if ((*chunk)->size() > target_.length - received_)
      return finish_with(fmt::format("target is longer than its signed length of {} bytes", target_.length));
    received_ += (*chunk)->size();
    for (auto& [algorithm, digest] : digests_) digest.update(**chunk);
    return chunk;
  }
  std::optional<std::string> body_sha256() const override { return sha256_; }

 private:
  std::expected<std::optional<std::string>, TransportError> finish_with(std::string cause) {
    done_ = true;
    return std::unexpected(TransportError(TransportErrorKind::Other, url_, std::move(cause)));
  }

  std::unique_ptr<ChunkStream> inner_;
  std::string url_;
  // A copy, so the expected length and hashes do not depend on the repository's map staying alive.
  TargetFile target_;
  std::vector<std::pair<std::string, Digest>> digests_;
  std::uint64_t received_ = 0;
  bool done_ = false;
  std::optional<std::string> sha256_;
};

}  // namespace

std::expected<TargetName, TufError> TargetName::from_path(std::string_view path) {
  auto refuse = [&] { return std::unexpected(TufError("invalid target path " + debug_quote(path))); };
  if (path.empty() || path.front() == '/' || path.find('\0') != std::string_view::npos) return refuse();
  std::size_t start = 0;
  for (;;) {
    std::size_t end = path.find('/', start);
    std::string_view segment = path.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    // A doubled slash as in "a//b" and a trailing one as in "a/" both yield an empty segment, so
    // this test refuses them too.
    if (segment.empty() || segment == "." || segment == "..") return refuse();
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return TargetName(std::string(path));
}

// The pointer refers into targets_, so it is valid no longer than the repository's own map entry.
const TargetFile* LoadedRepository::find_target(const TargetName& name) const {
  auto it = targets_.targets.find(name.text());
  return it == targets_.targets.end() ? nullptr : &it->second;
}

std::optional<std::string> LoadedRepository::target_url(const TargetName& name) const {
  const TargetFile* target = find_target(name);
  if (!target) return std::nullopt;
  std::string url = targets_base_url_;
  if (root_.consistent_snapshot) {
    auto sha256 = target->hashes.find("sha256");
    url += (sha256 != target->hashes.end() ? sha256->second : target->hashes.begin()->second) + ".";
  }
  return url + percent_encode(name.text());
}

std::expected<std::optional<std::unique_ptr<ChunkStream>>, TufError> LoadedRepository::read_target(
    const TargetName& name) const {
  // An unknown name is no error: it gives an empty optional, apart from the failures reported as
  // TufError.
  const TargetFile* target = find_target(name);
  if (!target) return std::nullopt;
  std::vector<std::pair<std::string, Digest>> digests;
  for (const auto& [algorithm, value] : target->hashes) {
    if (auto digest = Digest::create(algorithm)) digests.emplace_back(algorithm, std::move(*digest));
  }
  // Without a digest the length alone would be checked, so this refuses before fetching. It also
  // ensures that the hash map is not empty when target_url picks a hash from it.
  if (digests.empty()) return std::unexpected(TufError(fmt::format("target {} lists no supported hash", name.text())));
  std::string url = *target_url(name);
  auto stream = transport_->fetch(url);
  if (!stream) return std::unexpected(TufError(stream.error().display()));
  return std::make_unique<VerifiedTargetStream>(std::move(*stream), std::move(url), *target, std::move(digests));
}

}  // namespace zoq::distribution::tuf
