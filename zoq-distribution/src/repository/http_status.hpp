// Standard reason phrases of HTTP status codes (RFC 9110 names). The phrase a
// server sends is not used: HTTP/2 carries none and servers word it freely.
#pragma once

#include <string>

namespace zoq::distribution::repository {

// "<code> <phrase>", for example "503 Service Unavailable"; a code without a
// standard phrase reads "<code> <unknown status code>".
std::string status_with_reason(long code);

}  // namespace zoq::distribution::repository
