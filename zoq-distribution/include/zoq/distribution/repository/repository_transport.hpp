// RepositoryTransport: the transport an opened repository hands to the TUF
// client. It wraps the HTTPS or the file transport and, once the opener has
// learnt that the root uses consistent snapshots, maps the client's target
// names (TARGETS/<sha256>.<dir>/<file>) onto the repository's layout
// (TARGETS/<dir>/<sha256>.<file>).
//
// Threading: clones share the inner transport's client and the flag; the flag
// is written once, after the load, and read on every fetch.
#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <string_view>

#include "zoq/distribution/repository/https_transport.hpp"
#include "zoq/distribution/tuf/file_transport.hpp"
#include "zoq/distribution/tuf/transport.hpp"

namespace zoq::distribution::repository {

class RepositoryTransport final : public tuf::Transport {
 public:
  using Flag = std::shared_ptr<std::atomic<bool>>;

  RepositoryTransport(std::unique_ptr<tuf::Transport> transport, std::string targets, Flag consistent)
      : transport_(std::move(transport)), targets_(std::move(targets)), consistent_(std::move(consistent)) {}

  const Flag& consistent() const { return consistent_; }
  const std::string& targets() const { return targets_; }

  std::expected<std::unique_ptr<tuf::ChunkStream>, tuf::TransportError> fetch(const std::string& url) const override;
  std::unique_ptr<tuf::Transport> clone() const override;
  std::string describe() const override;

 private:
  std::unique_ptr<tuf::Transport> transport_;
  std::string targets_;
  Flag consistent_;
};

// A transport with a new flag, clear.
RepositoryTransport new_repository_transport(HttpsTransport transport, std::string targets);
RepositoryTransport new_repository_transport(tuf::FileTransport transport, std::string targets);

// TARGETS/HASH.DIR/FILE -> TARGETS/DIR/HASH.FILE for 64 lowercase hex digits
// and a URL of the targets base's origin and path; anything else unchanged.
std::string rewrite_consistent_target_url(std::string_view url, std::string_view targets);

}  // namespace zoq::distribution::repository
