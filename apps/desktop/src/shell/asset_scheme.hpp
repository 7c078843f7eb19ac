// The application's own URI scheme on a WebKit web context: every request of
// "zoq-app://localhost/..." is answered from the embedded table (asset_server),
// with its content type and, for pages, the content-security-policy header.
// The scheme is registered secure (a secure context for the page) and
// CORS-enabled (module scripts load through CORS). Main thread only.
#pragma once

#include <webkit2/webkit2.h>

#include "app_config.hpp"

namespace zoq::desktop::shell {

// `context` must outlive the web context.
void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context);

}  // namespace zoq::desktop::shell
