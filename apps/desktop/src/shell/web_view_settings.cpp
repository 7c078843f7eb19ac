#include "shell/web_view_settings.hpp"

namespace zoq::desktop::shell {

namespace {
// MiB. The engine counts pressure from a third of it and acts harder from
// half; it never ends the process for it (no kill threshold).
constexpr guint kWebProcessMemoryLimit = 96;
constexpr double kPressurePollSeconds = 2.0;
}  // namespace

WebKitWebContext* new_web_context() {
  WebKitMemoryPressureSettings* pressure = webkit_memory_pressure_settings_new();
  webkit_memory_pressure_settings_set_memory_limit(pressure, kWebProcessMemoryLimit);
  webkit_memory_pressure_settings_set_kill_threshold(pressure, 0);
  webkit_memory_pressure_settings_set_poll_interval(pressure, kPressurePollSeconds);
  auto* web_context =
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "memory-pressure-settings", pressure, nullptr));
  webkit_memory_pressure_settings_free(pressure);
  // One local document that is never navigated away from: the smallest
  // memory and disk caches, and no back/forward entries kept alive.
  webkit_web_context_set_cache_model(web_context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  return web_context;
}

void configure_web_view(WebKitWebView* view) {
  WebKitSettings* settings = webkit_web_view_get_settings(view);
  webkit_settings_set_enable_developer_extras(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // The page keeps its state in memory and reaches nothing but its own origin.
  webkit_settings_set_enable_page_cache(settings, FALSE);
  webkit_settings_set_enable_html5_database(settings, FALSE);
  webkit_settings_set_enable_html5_local_storage(settings, FALSE);
  // No audio, video or 3D content: the media and GL stacks are never loaded.
  webkit_settings_set_enable_media(settings, FALSE);
  webkit_settings_set_enable_mediasource(settings, FALSE);
  webkit_settings_set_enable_media_stream(settings, FALSE);
  webkit_settings_set_enable_encrypted_media(settings, FALSE);
  webkit_settings_set_enable_webaudio(settings, FALSE);
  webkit_settings_set_enable_webgl(settings, FALSE);
  webkit_settings_set_enable_webrtc(settings, FALSE);
  // A page of panels and text draws fast enough on the CPU; the GL compositor
  // and its buffers (a software GL stack where no GPU serves) cost the most
  // memory of all of the engine's parts at start.
  webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
}

}  // namespace zoq::desktop::shell
