/*
 * Assembles the application's start-up context: fixed configuration, package details, the default
 * grant, a window icon decoded from embedded PNG bytes, and the asset provider.
 * build_context_on_thread runs a given builder on a thread with its own stack size and waits for
 * it; the two share one slot, which the caller reads after the join. A failed icon costs only a
 * warning, while an exception from the builder becomes a ContextFailure.
 */
#include "app_config.hpp"

#include <gdk-pixbuf/gdk-pixbuf.h>
#include <pthread.h>

#include <algorithm>
#include <charconv>
#include <cstring>

#include <fmt/format.h>

#include "zoq/base/log.hpp"

namespace zoq::desktop {

extern const unsigned char kApplicationIconPng[];
extern const std::size_t kApplicationIconPngSize;

namespace {

constexpr std::size_t kContextStackBytes = 8388608;
constexpr int kFallbackIconSize = 32;

// Reads one version field: decimal digits only, at most 4294967295. "0" passes; "", "01", "+1" and
// "1x" do not, the last because from_chars stops before the end.
std::optional<std::uint32_t> number(std::string_view text) {
  std::uint32_t value = 0;
  if (text.empty() || (text.size() > 1 && text.front() == '0')) return std::nullopt;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

ApplicationConfig build_config() {
  ApplicationConfig config;
  config.product_name = kProductName;
  config.version = kProductVersion;
  config.identifier = kApplicationId;
  config.windows.push_back(WindowConfig{"main", "ZOQ Launcher", "index.html", 1180, 760, 760, 520});
  config.production_policy = kProductionPolicy;
  config.packaging_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.ico",
                            "icons/icon.icns"};
  // The doubled braces matter: the JSON library reads a list of pairs that each start with a
  // string as an object, so this is {"desktop":{"schemes":["zoq"]}}. Below, array() is spelled out
  // because empty braces would not give an array.
  config.facility_settings["deep-link"] = {{"desktop", {{"schemes", {"zoq"}}}}};
  config.facility_settings["updater"] = {
      {"allowDowngrades", false}, {"endpoints", nlohmann::ordered_json::array()}, {"pubkey", ""},
      {"requireSignedVersion", true}};
  return config;
}

struct ThreadSlot {
  const shell::AssetTable* assets;
  ContextBuilder build;
  std::optional<ApplicationContext> context;
  std::string failure;
};

// No exception may leave a thread's entry function, or the process would terminate, so both
// handlers turn it into text. An empty context, not the text, is what marks a failure.
void* generated_context_thread_main(void* raw) {
  auto* slot = static_cast<ThreadSlot*>(raw);
  try {
    slot->context.emplace(slot->build(*slot->assets));
  } catch (const std::exception& error) {
    slot->failure = error.what();
  } catch (...) {
    slot->failure = "unknown failure";
  }
  return nullptr;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_semantic_version(std::string_view text) {
  SemanticVersion version;
  // The build part is cut off before the hyphen is looked for, since it may hold hyphens itself:
  // 1.2.3-rc.1+b-7 gives build "b-7", pre-release "rc.1" and core 1.2.3. In the other order the
  // hyphen in 1.2.3+b-7 would start a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    version.build = text.substr(plus + 1);
    text = text.substr(0, plus);
  }
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    version.pre_release = text.substr(dash + 1);
    text = text.substr(0, dash);
  }
  const auto first = text.find('.');
  const auto second = first == std::string_view::npos ? first : text.find('.', first + 1);
  if (second == std::string_view::npos) return std::unexpected(fmt::format("invalid version {}", text));
  const auto major = number(text.substr(0, first));
  const auto minor = number(text.substr(first + 1, second - first - 1));
  const auto patch = number(text.substr(second + 1));
  if (!major || !minor || !patch) return std::unexpected(fmt::format("invalid version {}", text));
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

std::expected<RgbaImage, std::string> load_window_icon() {
  GError* error = nullptr;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", &error);
  if (loader == nullptr) {
    std::string text = error ? error->message : "no PNG loader";
    g_clear_error(&error);
    return std::unexpected(text);
  }
  // Has to come before the first write: the loader ignores a new size once it has read the image's
  // own.
  gdk_pixbuf_loader_set_size(loader, kFallbackIconSize, kFallbackIconSize);
  // Closing tells the loader that no more bytes follow, so a PNG that ends too early is reported
  // here.
  const bool written = gdk_pixbuf_loader_write(loader, kApplicationIconPng, kApplicationIconPngSize, &error) &&
                       gdk_pixbuf_loader_close(loader, &error);
  if (!written) {
    std::string text = error ? error->message : "icon decoding failed";
    g_clear_error(&error);
    g_object_unref(loader);
    return std::unexpected(text);
  }
  GdkPixbuf* decoded = gdk_pixbuf_loader_get_pixbuf(loader);
  // Yields a new pixbuf with four channels, whether or not the PNG had alpha. The decoded one
  // belongs to the loader, so the loader is released only after this call.
  GdkPixbuf* rgba = gdk_pixbuf_add_alpha(decoded, FALSE, 0, 0, 0);
  g_object_unref(loader);
  if (rgba == nullptr) return std::unexpected(std::string("icon conversion failed"));
  RgbaImage image;
  image.width = gdk_pixbuf_get_width(rgba);
  image.height = gdk_pixbuf_get_height(rgba);
  // A row in the pixbuf may be padded, while the result is packed tightly, so rows are copied one
  // by one. At width 32 each takes 128 bytes and row 2 starts at byte 256 of the result.
  const int stride = gdk_pixbuf_get_rowstride(rgba);
  const guchar* pixels = gdk_pixbuf_read_pixels(rgba);
  image.pixels.resize(static_cast<std::size_t>(image.width) * image.height * 4);
  for (int y = 0; y < image.height; ++y) {
    std::memcpy(image.pixels.data() + static_cast<std::size_t>(y) * image.width * 4, pixels + y * stride,
                static_cast<std::size_t>(image.width) * 4);
  }
  g_object_unref(rgba);
  return image;
}

ApplicationContext create_generated_context(const shell::AssetTable& assets) {
  ApplicationConfig config = build_config();
  std::optional<RgbaImage> icon;
  if (auto loaded = load_window_icon()) {
    icon = std::move(*loaded);
  } else {
    ZOQ_LOG(log::Level::Warn, "zoq_launcher", fmt::format(fmt::runtime(kIconLoadWarning), loaded.error()));
  }
  PackageInfo package{std::string(kProductName), *parse_semantic_version(kProductVersion), "", "",
                      std::string(kPackageName)};
  return ApplicationContext{std::move(config), std::move(package), ResolvedGrant::core_default_for_main(),
                            std::move(icon), shell::AssetProvider(assets)};
}

int exit_status_of(const ContextFailure& failure) {
  return failure.kind == ContextFailure::Kind::BuildFailed ? 101 : 1;
}

std::expected<ApplicationContext, ContextFailure> build_context_on_thread(const shell::AssetTable& assets,
                                                                          ContextBuilder build) {
  ThreadSlot slot{&assets, build, std::nullopt, {}};
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, kContextStackBytes);
  pthread_t thread;
  const int created = pthread_create(&thread, &attributes, &generated_context_thread_main, &slot);
  pthread_attr_destroy(&attributes);
  if (created != 0) {
    // The size in this text is written by hand and has to change together with kContextStackBytes.
    return std::unexpected(ContextFailure{ContextFailure::Kind::ThreadNotCreated, "unable to create thread with 8MiB stack"});
  }
  pthread_setname_np(thread, "gen-context");
  // The slot lives on this stack frame, so once the thread runs, no return may come before the
  // join. After it, the slot can be read without a lock.
  pthread_join(thread, nullptr);
  if (!slot.context) {
    // One line: a reason with line breaks would spread the notice.
    std::string reason = slot.failure;
    std::replace_if(reason.begin(), reason.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
    return std::unexpected(
        ContextFailure{ContextFailure::Kind::BuildFailed, "failed to create the generated context: " + reason});
  }
  return std::move(*slot.context);
}

}  // namespace zoq::desktop
