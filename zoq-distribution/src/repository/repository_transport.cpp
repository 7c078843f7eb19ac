/*
 * Wraps another transport and, while a shared flag is set, rewrites the URLs of hash-prefixed
 * targets before passing them on. The flag starts false and is read on each fetch, so setting it
 * affects later requests without rebuilding the transport. Clones copy the inner transport but
 * share the flag, so they switch together.
 */
#include "zoq/distribution/repository/repository_transport.hpp"

#include "repository/url_parts.hpp"
#include "zoq/base/error_source.hpp"
#include "zoq/distribution/metadata/validation.hpp"

namespace zoq::distribution::repository {

std::expected<std::unique_ptr<tuf::ChunkStream>, tuf::TransportError> RepositoryTransport::fetch(
    const std::string& url) const {
  if (consistent_->load(std::memory_order_acquire)) return transport_->fetch(rewrite_consistent_target_url(url, targets_));
  return transport_->fetch(url);
}

std::unique_ptr<tuf::Transport> RepositoryTransport::clone() const {
  return std::make_unique<RepositoryTransport>(transport_->clone(), targets_, consistent_);
}

std::string RepositoryTransport::describe() const {
  return "RepositoryTransport { transport: " + transport_->describe() + ", targets: " + debug_quote(targets_) +
         ", consistent: " + (consistent_->load(std::memory_order_acquire) ? "true" : "false") + " }";
}

RepositoryTransport new_repository_transport(HttpsTransport transport, std::string targets) {
  return RepositoryTransport(std::make_unique<HttpsTransport>(std::move(transport)), std::move(targets),
                             std::make_shared<std::atomic<bool>>(false));
}

RepositoryTransport new_repository_transport(tuf::FileTransport transport, std::string targets) {
  return RepositoryTransport(std::make_unique<tuf::FileTransport>(transport), std::move(targets),
                             std::make_shared<std::atomic<bool>>(false));
}

// Moves the hash prefix from the front of the whole target path to the front of its file name.
// With a base path of "/targets/" and H standing for 64 lowercase hex digits, "/targets/H.a/b.txt"
// splits into H, "a" and "b.txt" and becomes "/targets/a/H.b.txt". Whatever does not fit this
// shape comes back unchanged.
std::string rewrite_consistent_target_url(std::string_view url, std::string_view targets) {
  const std::string unchanged(url);
  auto parts = parse_url_parts(url);
  auto base = parse_url_parts(targets);
  if (!parts || !base || !same_origin(*parts, *base) || !parts->path.starts_with(base->path)) return unchanged;
  const std::string_view rest = std::string_view(parts->path).substr(base->path.size());
  const std::size_t dot = rest.find('.');
  if (dot == std::string_view::npos || !is_lower_hex_of_length(rest.substr(0, dot), 64)) return unchanged;
  const std::string_view hash = rest.substr(0, dot);
  const std::string_view name = rest.substr(dot + 1);
  const std::size_t slash = name.rfind('/');
  // A name without a directory already has its hash in the right place.
  if (slash == std::string_view::npos) return unchanged;
  std::string path = base->path;
  path += name.substr(0, slash);
  path += "/";
  path += hash;
  path += ".";
  path += name.substr(slash + 1);
  return replace_url_path(url, path).value_or(unchanged);
}

}  // namespace zoq::distribution::repository
