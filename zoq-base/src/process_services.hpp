// The process's shared services in one owner, so that the order in which
// they end is fixed rather than left to the order of first use: the blocking
// pool is joined before the console interrupt notifier goes, since a pool
// task that ends a download job ends its interrupt subscription too.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>

#include "zoq/base/blocking_pool.hpp"

namespace zoq::detail {

struct ConsoleInterruptNotifier {
  std::mutex mutex;
  std::uint64_t next_id = 1;
  bool final = false;  // every later subscription is interrupted as it is made
  std::map<std::uint64_t, std::function<void()>> subscribers;
};

// Initialises OpenSSL before the services are built, so that its exit
// cleanup, registered first, runs after they are destroyed: a pool thread
// that ends after that cleanup would keep its OpenSSL thread state for good,
// the key that frees it at thread end being gone.
struct CryptoFirst {
  CryptoFirst();
};

struct ProcessServices {
  CryptoFirst crypto;
  ConsoleInterruptNotifier notifier;
  BlockingPool pool;  // after the notifier: destroyed, and so joined, first
};

ProcessServices& process_services();

}  // namespace zoq::detail
