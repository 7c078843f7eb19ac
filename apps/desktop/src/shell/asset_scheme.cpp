/*
 * Connects WebKit's requests for the application's scheme to the asset server.
 * `register_asset_scheme` installs `answer_request` with the application context as its data; each
 * request is then parsed, checked for its host, looked up with `serve_asset` and finished with
 * either a response or an error. Registration has to come before the first load of a page under
 * the scheme.
 */
#include "shell/asset_scheme.hpp"

#include <string>

#include "shell/asset_server.hpp"

namespace zoq::desktop::shell {

namespace {

void finish_with_error(WebKitURISchemeRequest* request, const char* text) {
  // WebKit does not take over the error, so it is freed here once the request is finished.
  GError* error = g_error_new_literal(G_IO_ERROR, G_IO_ERROR_NOT_FOUND, text);
  webkit_uri_scheme_request_finish_error(request, error);
  g_error_free(error);
}

void answer_request(WebKitURISchemeRequest* request, gpointer data) {
  const auto& context = *static_cast<const ApplicationContext*>(data);
  // Only the application's own host is served; the page policy keeps any
  // other origin out, so this is the backstop.
  const char* uri = webkit_uri_scheme_request_get_uri(request);
  // The encoded flag leaves percent escapes in the path, because `serve_asset` decodes them
  // itself. Decoding in both places would turn "%2541" into "A" instead of "%41".
  GUri* parsed = g_uri_parse(uri, G_URI_FLAGS_ENCODED, nullptr);
  const bool own_host = parsed != nullptr && g_uri_get_host(parsed) != nullptr &&
                        std::string_view(g_uri_get_host(parsed)) == kAssetHost;
  // Host and path belong to `parsed`: the path is copied and the host compared before the unref.
  const std::string path = parsed != nullptr ? g_uri_get_path(parsed) : "";
  if (parsed != nullptr) g_uri_unref(parsed);
  if (!own_host) return finish_with_error(request, "unknown host");

  auto served = serve_asset(context.assets, context.config.production_policy, path);
  if (!served) return finish_with_error(request, "asset not found");

  const gsize size = served->bytes.size();
  // WebKit reads the stream after this function has returned and `served` is gone, so the stream
  // gets its own copy, released with g_free.
  GInputStream* stream = g_memory_input_stream_new_from_data(g_memdup2(served->bytes.data(), size),
                                                              static_cast<gssize>(size), g_free);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(size));
  webkit_uri_scheme_response_set_status(response, 200, nullptr);
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_replace(headers, "Content-Type", served->content_type.c_str());
  if (served->content_security_policy) {
    soup_message_headers_replace(headers, "Content-Security-Policy", served->content_security_policy->c_str());
  }
  webkit_uri_scheme_response_set_http_headers(response, headers);  // takes the headers
  webkit_uri_scheme_response_set_content_type(response, served->content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  // The request holds the response and the response holds the stream; these drop only the
  // references created here.
  g_object_unref(response);
  g_object_unref(stream);
}

}  // namespace

void register_asset_scheme(WebKitWebContext* web_context, const ApplicationContext& context) {
  const std::string scheme(kAssetScheme);
  // The cast only fits the context through the untyped data pointer; `answer_request` reads it as
  // const again. No destroy function is given, as the context is borrowed.
  webkit_web_context_register_uri_scheme(web_context, scheme.c_str(), &answer_request,
                                         const_cast<ApplicationContext*>(&context), nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(web_context);
  webkit_security_manager_register_uri_scheme_as_secure(security, scheme.c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, scheme.c_str());
}

}  // namespace zoq::desktop::shell
