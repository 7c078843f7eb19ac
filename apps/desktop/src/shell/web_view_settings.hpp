// The web engine's settings for the one window of the launcher: one page from
// the embedded table, no navigation, no network, no media, no storage. The
// engine's defaults are tuned for a browser (caches for many pages, a
// back/forward cache, media and storage support); here they only cost memory.
// Main thread only, before the view loads its page.
#pragma once

#include <webkit2/webkit2.h>

namespace zoq::desktop::shell {

// A new web context whose web process releases memory (caches, collected
// script heap) once it holds more than a launcher page needs.
WebKitWebContext* new_web_context();
void configure_web_view(WebKitWebView* view);

}  // namespace zoq::desktop::shell
