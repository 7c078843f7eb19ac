#include "process_services.hpp"

#include <openssl/crypto.h>

namespace zoq::detail {

// A call naming no option returns before OpenSSL registers its exit handler;
// the error strings are loaded at the first report anyway.
CryptoFirst::CryptoFirst() { OPENSSL_init_crypto(OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr); }

ProcessServices& process_services() {
  static ProcessServices services;
  return services;
}

}  // namespace zoq::detail
