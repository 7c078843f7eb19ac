// Which URIs the window "main" may show: only the application's own pages on
// its asset scheme. Every other navigation, new window and dropped file is
// refused, and commands are accepted only while the view shows such a page.
// Plain functions, safe from any thread.
#pragma once

#include <string>
#include <string_view>

namespace zoq::desktop::shell {

// The page URI of a stored path: "zoq-app://localhost/index.html".
std::string app_page_uri(std::string_view path);

// True for "zoq-app://localhost" followed by nothing, "/", "?" or "#".
bool is_app_page_uri(std::string_view uri);

// The navigation decision: use for the app's own pages, ignore otherwise.
inline bool navigation_allowed(std::string_view uri) { return is_app_page_uri(uri); }

}  // namespace zoq::desktop::shell
