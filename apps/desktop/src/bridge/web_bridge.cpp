#include "bridge/web_bridge.hpp"

#include <string>

#include "bridge/ipc_script.hpp"
#include "bridge/page_message.hpp"
#include "bridge/page_request.hpp"
#include "zoq/base/log.hpp"

namespace zoq::desktop::bridge {

namespace {

// A failed call means the page is gone or navigated; nothing to answer to.
void on_call_finished(GObject* view, GAsyncResult* result, gpointer) {
  GError* error = nullptr;
  JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(view), result, &error);
  if (value != nullptr) g_object_unref(value);
  if (error != nullptr) {
    ZOQ_LOG(log::Level::Debug, "zoq_launcher", "page call failed", {"error", std::string_view(error->message)});
    g_error_free(error);
  }
}

}  // namespace

// Shared with the wake-ups posted to the main loop, which may run after the
// bridge is gone.
struct WebBridge::Core {
  WebKitWebView* view = nullptr;  // strong reference, dropped on close
  std::shared_ptr<Outbox> outbox;

  void drain() {
    if (view == nullptr) return;
    for (OutgoingMessage& m : outbox->take()) {
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      const char* body = nullptr;
      switch (m.kind) {
        case OutgoingMessage::Kind::answer:
          body = "window.__ZOQ_IPC__.__answer(id, ok === 1, payload);";
          g_variant_dict_insert(&dict, "id", "t", static_cast<guint64>(m.id));
          // WebKit refuses boolean GVariants as call arguments; 1 or 0 instead.
          g_variant_dict_insert(&dict, "ok", "i", static_cast<gint32>(m.ok ? 1 : 0));
          g_variant_dict_insert(&dict, "payload", "s", m.payload.c_str());
          break;
        case OutgoingMessage::Kind::frame:
          body = "window.__ZOQ_IPC__.__frame(channel, index, payload);";
          g_variant_dict_insert(&dict, "channel", "t", static_cast<guint64>(m.id));
          g_variant_dict_insert(&dict, "index", "t", static_cast<guint64>(m.index));
          g_variant_dict_insert(&dict, "payload", "s", m.payload.c_str());
          break;
        case OutgoingMessage::Kind::end:
          body = "window.__ZOQ_IPC__.__end(channel, index);";
          g_variant_dict_insert(&dict, "channel", "t", static_cast<guint64>(m.id));
          g_variant_dict_insert(&dict, "index", "t", static_cast<guint64>(m.index));
          break;
      }
      // The call refs its arguments for as long as it needs them but sinks
      // no floating reference: ours is released here, or every message leaks.
      GVariant* arguments = g_variant_ref_sink(g_variant_dict_end(&dict));
      webkit_web_view_call_async_javascript_function(view, body, -1, arguments, nullptr, nullptr, nullptr,
                                                     on_call_finished, nullptr);
      g_variant_unref(arguments);
    }
  }
};

WebBridge::WebBridge(WebKitWebView* view, WebKitUserContentManager* manager, Dispatcher& dispatcher,
                     FacilityRoute facilities, std::shared_ptr<CallingWindow> window)
    : core_(std::make_shared<Core>()),
      manager_(WEBKIT_USER_CONTENT_MANAGER(g_object_ref(manager))),
      dispatcher_(dispatcher),
      facilities_(std::move(facilities)),
      window_(std::move(window)) {
  core_->view = WEBKIT_WEB_VIEW(g_object_ref(view));
  std::weak_ptr<Core> weak = core_;
  core_->outbox = std::make_shared<Outbox>([weak] {
    // Any thread: schedule one drain on the main loop (never run inline: a
    // worker must not touch the view even while the loop is idle).
    GSource* source = g_idle_source_new();
    g_source_set_priority(source, G_PRIORITY_DEFAULT);
    g_source_set_callback(
        source,
        [](gpointer p) -> gboolean {
          if (auto core = static_cast<std::weak_ptr<Core>*>(p)->lock()) core->drain();
          return G_SOURCE_REMOVE;
        },
        new std::weak_ptr<Core>(weak), [](gpointer p) { delete static_cast<std::weak_ptr<Core>*>(p); });
    g_source_attach(source, g_main_context_default());
    g_source_unref(source);
  });
  channels_ = std::make_shared<OutboxChannelOpener>(core_->outbox);

  WebKitUserScript* script = webkit_user_script_new(kIpcScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(manager_, script);
  webkit_user_script_unref(script);
  handler_id_ = g_signal_connect(manager_, "script-message-received::zoq", G_CALLBACK(on_script_message), this);
  webkit_user_content_manager_register_script_message_handler(manager_, "zoq");
}

WebBridge::~WebBridge() {
  webkit_user_content_manager_unregister_script_message_handler(manager_, "zoq");
  if (handler_id_ != 0) g_signal_handler_disconnect(manager_, handler_id_);
  g_object_unref(manager_);
  core_->outbox->close();
  g_object_unref(core_->view);
  core_->view = nullptr;
}

void WebBridge::on_script_message(WebKitUserContentManager*, WebKitJavascriptResult* result, gpointer self) {
  JSCValue* value = webkit_javascript_result_get_js_value(result);
  if (!jsc_value_is_string(value)) return;
  char* text = jsc_value_to_string(value);
  std::string message(text != nullptr ? text : "");
  g_free(text);
  static_cast<WebBridge*>(self)->handle_message(message);
}

void WebBridge::handle_message(const std::string& text) {
  const char* uri = webkit_web_view_get_uri(core_->view);
  dispatch_page_message(text, uri != nullptr && is_application_page(uri), facilities_, dispatcher_, core_->outbox,
                        channels_, window_);
}

}  // namespace zoq::desktop::bridge
