/*
 * Puts the status-notifier icon and its menu together and turns menu choices into calls on the
 * shell, the lifecycle and the activation inbox. `setup_tray` asks the session bus for a host,
 * writes the icon file, builds the GTK menu and the indicator, and marks the tray ready last, so a
 * return on failure never reports a tray. A chosen item travels from the GTK signal through its
 * binding to `handle_tray_menu_event`. The context behind the returned handle owns the indicator
 * and menu but only points at the shell and the inbox, which must outlive it.
 */
#include "tray/tray_menu.hpp"

#include <fmt/format.h>
#include <gio/gio.h>
#include <openssl/sha.h>
#include <gtk/gtk.h>
#include <libayatana-appindicator/app-indicator.h>

#include "zoq/base/atomic_file.hpp"
#include "zoq/base/directories.hpp"
#include "zoq/base/directory_listing.hpp"
#include "zoq/base/file_status.hpp"
#include "zoq/base/log.hpp"

namespace zoq::desktop {

namespace {

constexpr const char* kLifecycleTarget = "zoq_launcher::lifecycle";

struct TrayContext;

// The user data of one "activate" signal. GTK keeps its address, so a binding must stay where it
// is while the menu lives; `id` views text in the constant item table.
struct ItemBinding {
  TrayContext* context;
  std::string_view id;
};

// The bindings point back at the context that contains them, so it must not be copied or moved
// once they are filled in.
struct TrayContext {
  AppHandle* shell;
  Lifecycle lifecycle;
  ActivationInbox* inbox;
  std::array<ItemBinding, kTrayItems.size()> bindings{};
  AppIndicator* indicator = nullptr;
  GtkWidget* menu = nullptr;
  // Also runs after a set-up that stopped half way, so either pointer may still be null. The menu
  // reference released here is the one `setup_tray` sank.
  ~TrayContext() {
    if (indicator != nullptr) g_object_unref(indicator);
    if (menu != nullptr) g_object_unref(menu);
  }
};

void on_item_activate(GtkMenuItem*, gpointer data) {
  auto* binding = static_cast<ItemBinding*>(data);
  handle_tray_menu_event(binding->id, *binding->context->shell, binding->context->lifecycle, *binding->context->inbox);
}

constexpr std::string_view kIconPrefix = "zoq-launcher-";
constexpr std::string_view kIconSuffix = ".png";
constexpr std::size_t kIconHashDigits = 16;

// Guards the clean-up in `write_tray_icon`, so it accepts only the exact form written there: 13
// characters of prefix, 16 lower-case hex digits and 4 of suffix, 33 in all. Prefix and suffix
// cannot overlap in a matching name, so the subtraction below does not wrap.
bool is_icon_file_name(std::string_view name) {
  if (!name.starts_with(kIconPrefix) || !name.ends_with(kIconSuffix)) return false;
  const std::string_view hash = name.substr(kIconPrefix.size(), name.size() - kIconPrefix.size() - kIconSuffix.size());
  return hash.size() == kIconHashDigits && hash.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

}  // namespace

std::expected<TrayIconFile, std::string> write_tray_icon(const std::filesystem::path& directory, std::string_view png) {
  if (auto made = create_private_directories(directory); !made) return std::unexpected(made.error().display());
  unsigned char digest[SHA256_DIGEST_LENGTH];
  SHA256(reinterpret_cast<const unsigned char*>(png.data()), png.size(), digest);
  std::string name(kIconPrefix);
  // The first 8 digest bytes give the 16 digits. The zero padding matters: byte 10 must become
  // "0a", or the name would be too short for `is_icon_file_name` to recognise later.
  for (std::size_t i = 0; i < kIconHashDigits / 2; ++i) name += fmt::format("{:02x}", digest[i]);
  const std::string file = name + std::string(kIconSuffix);
  // The new image is in place before older ones are removed, so a failed write leaves the previous
  // files alone.
  if (auto written = atomic_replace_file(directory / file, png, 0600); !written) {
    return std::unexpected(written.error().display());
  }
  // Images of earlier builds are of no further use; failing to remove one
  // costs nothing but its space.
  if (auto entries = list_directory(directory)) {
    for (const DirectoryEntry& entry : *entries) {
      // Skips the file just written and whatever does not match the icon pattern, so unrelated
      // files in the directory survive.
      if (entry.name != file && is_icon_file_name(entry.name)) (void)remove_file(directory / entry.name);
    }
  }
  return TrayIconFile{directory, std::move(name)};
}

void handle_tray_icon_event(const TrayIconEvent& event, AppHandle& shell) {
  if (event.kind == TrayIconEventKind::Click && event.button == TrayMouseButton::Left &&
      event.state == TrayButtonState::Up) {
    shell.show_main_window();
  }
}

void handle_tray_menu_event(std::string_view item_id, AppHandle& shell, const Lifecycle& lifecycle,
                            ActivationInbox& inbox) {
  if (item_id == "launcher-show") {
    shell.show_main_window();
    return;
  }
  if (item_id == "launcher-quit") {
    // A refused quit brings the window up, so the choice still has a visible effect and the
    // process keeps running.
    if (lifecycle.request_quit()) {
      shell.request_exit(0);
    } else {
      shell.show_main_window();
    }
    return;
  }
  // An unknown id, or one whose item has no link, falls out of the loop and does nothing.
  for (const TrayItem& item : kTrayItems) {
    if (item.id == item_id && !item.link.empty()) {
      const std::string link(item.link);
      // The span covers one local string and is valid only until this branch returns.
      inbox.enqueue_uri_arguments(std::span<const std::string>(&link, 1));
      shell.show_main_window();
      return;
    }
  }
}

std::expected<void, std::string> status_notifier_host_available() {
  GError* error = nullptr;
  GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
  if (bus == nullptr) {
    std::string text = error != nullptr ? error->message : "no session bus";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  // The call may not start a watcher that is not running, and it gives up after 2000 ms. `error`
  // can be reused because a successful bus lookup leaves it null.
  GVariant* reply = g_dbus_connection_call_sync(
      bus, "org.kde.StatusNotifierWatcher", "/StatusNotifierWatcher", "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", "org.kde.StatusNotifierWatcher", "IsStatusNotifierHostRegistered"),
      G_VARIANT_TYPE("(v)"), G_DBUS_CALL_FLAGS_NO_AUTO_START, 2000, nullptr, &error);
  g_object_unref(bus);
  if (reply == nullptr) {
    std::string text = error != nullptr ? error->message : "no status notifier watcher";
    if (error != nullptr) g_error_free(error);
    return std::unexpected(std::move(text));
  }
  GVariant* boxed = nullptr;
  g_variant_get(reply, "(v)", &boxed);
  // The property arrives boxed in a variant, so its type is checked first: reading a boolean out
  // of another type is a GLib usage error.
  const bool registered = boxed != nullptr && g_variant_is_of_type(boxed, G_VARIANT_TYPE_BOOLEAN) &&
                          g_variant_get_boolean(boxed);
  if (boxed != nullptr) g_variant_unref(boxed);
  g_variant_unref(reply);
  if (!registered) return std::unexpected(std::string("no status notifier host is registered"));
  return {};
}

std::shared_ptr<void> setup_tray(AppHandle& shell, const Lifecycle& lifecycle, ActivationInbox& inbox,
                                 const std::filesystem::path& icon_directory, std::string_view icon_png) {
  // Shared exit for each failure. Once the context exists, returning from here also drops its last
  // reference and so releases the menu.
  auto fail = [](const std::string& reason) -> std::shared_ptr<void> {
    ZOQ_LOG(log::Level::Warn, kLifecycleTarget, "system tray unavailable; normal window lifecycle retained",
            {"error", reason});
    return nullptr;
  };
  if (auto host = status_notifier_host_available(); !host) return fail(host.error());
  std::optional<TrayIconFile> icon;
  if (!icon_png.empty()) {
    auto written = write_tray_icon(icon_directory, icon_png);
    if (!written) return fail(written.error());
    icon = std::move(*written);
  }

  auto context = std::make_shared<TrayContext>();
  context->shell = &shell;
  context->lifecycle = lifecycle;
  context->inbox = &inbox;
  context->menu = gtk_menu_new();
  // A new widget has a floating reference; sinking it gives the context a reference of its own to
  // release in its destructor.
  g_object_ref_sink(context->menu);
  GtkWidget* show_item = nullptr;
  for (std::size_t i = 0; i < kTrayItems.size(); ++i) {
    context->bindings[i] = {context.get(), kTrayItems[i].id};
    GtkWidget* item = gtk_menu_item_new_with_label(std::string(kTrayItems[i].text).c_str());
    // The handler gets the address of the array element inside the heap-allocated context, which
    // stays the same however often the shared pointer is copied.
    g_signal_connect(item, "activate", G_CALLBACK(on_item_activate), &context->bindings[i]);
    gtk_menu_shell_append(GTK_MENU_SHELL(context->menu), item);
    // The first table entry becomes the middle-click target, so reordering `kTrayItems` changes
    // what that click does.
    if (i == 0) show_item = item;
  }
  gtk_widget_show_all(context->menu);

  // Without an image the indicator gets no icon name, never a stand-in.
  context->indicator = app_indicator_new(std::string(kTrayId).c_str(), icon ? icon->name.c_str() : "",
                                         APP_INDICATOR_CATEGORY_APPLICATION_STATUS);
  if (context->indicator == nullptr) return fail("the tray icon could not be created");
  if (icon) app_indicator_set_icon_theme_path(context->indicator, icon->directory.c_str());
  app_indicator_set_title(context->indicator, std::string(kTrayTooltip).c_str());
  app_indicator_set_menu(context->indicator, GTK_MENU(context->menu));
  // Status-notifier hosts give the primary click to the menu; the secondary
  // (middle) click shows the window.
  app_indicator_set_secondary_activate_target(context->indicator, show_item);
  app_indicator_set_status(context->indicator, APP_INDICATOR_STATUS_ACTIVE);

  lifecycle.mark_tray_ready();
  // Converting to `shared_ptr<void>` keeps the deleter chosen by `make_shared`, so the last
  // release still runs the `TrayContext` destructor.
  return context;
}

}  // namespace zoq::desktop
