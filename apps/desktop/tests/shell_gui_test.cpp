// The shell on a real display and session bus: run by the desktop-shell-gui
// test under xvfb-run and dbus-run-session (ZOQ_GUI_TESTS=1); skipped
// elsewhere.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdlib>
#include <functional>
#include <set>

#include "app_config.hpp"
#include "commands/command_boundary.hpp"
#include "launcher_process.hpp"
#include "shell/asset_server.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation_policy.hpp"

namespace zoq::desktop {
namespace {

using testing::count_of;
using testing::LauncherHome;
using testing::LauncherProcess;

bool gui_available() {
  const char* enabled = std::getenv("ZOQ_GUI_TESTS");
  if (enabled == nullptr || std::string_view(enabled) != "1") return false;
  static const bool initialised = gtk_init_check(nullptr, nullptr);
  return initialised;
}

#define REQUIRE_GUI() \
  if (!gui_available()) GTEST_SKIP() << "needs ZOQ_GUI_TESTS=1, a display and a session bus"

// Pixels of the root window close to each of the stand-in page's two colours.
struct PageColours {
  std::size_t background = 0;
  std::size_t band = 0;
  std::size_t distinct = 0;  // distinct colours in the window's area
};

bool placeholder_page() { return std::string_view(ZOQ_EMBEDDED_DIR).ends_with("web-placeholder"); }

PageColours count_page_colours() {
  GdkWindow* root = gdk_get_default_root_window();
  const int width = gdk_window_get_width(root);
  const int height = gdk_window_get_height(root);
  GdkPixbuf* shot = gdk_pixbuf_get_from_window(root, 0, 0, width, height);
  PageColours colours;
  if (shot == nullptr) return colours;
  const int channels = gdk_pixbuf_get_n_channels(shot);
  const int stride = gdk_pixbuf_get_rowstride(shot);
  const guchar* pixels = gdk_pixbuf_read_pixels(shot);
  const auto near = [](const guchar* p, int r, int g, int b) {
    return std::abs(p[0] - r) < 8 && std::abs(p[1] - g) < 8 && std::abs(p[2] - b) < 8;
  };
  std::set<std::uint32_t> seen;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const guchar* p = pixels + y * stride + x * channels;
      if (near(p, 0x1f, 0x6f, 0x8b)) ++colours.background;
      if (near(p, 0xe0, 0x7a, 0x1f)) ++colours.band;
      if (x < 1180 && y < 760 && seen.size() < 1000) seen.insert((p[0] << 16) | (p[1] << 8) | p[2]);
    }
  }
  colours.distinct = seen.size();
  g_object_unref(shot);
  return colours;
}

bool eventually(const std::function<bool()>& condition, std::chrono::seconds timeout = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

TEST(ShellGui, WindowShowsThePageAndASecondLaunchForwardsItsArguments) {
  REQUIRE_GUI();
  const PageColours blank = count_page_colours();
  EXPECT_EQ(blank.background + blank.band, 0u);

  LauncherHome home;
  LauncherProcess primary({"--project", "/srv/Game"}, home.environment(), home.dir / "primary.stderr");
  ASSERT_TRUE(primary.started());
  ASSERT_TRUE(home.wait_for_log("main window page loaded")) << home.log_text();

  // The page rendered: with the stand-in page, its stylesheet's background
  // and the band that its module script adds both cover much of the
  // 1180x760 window; with the real page, text and controls give many
  // colours where a blank view has one.
  PageColours seen;
  EXPECT_TRUE(eventually([&] {
    seen = count_page_colours();
    return placeholder_page() ? seen.background > 100000 && seen.band > 100000 : seen.distinct >= 16;
  })) << seen.background << " " << seen.band << " " << seen.distinct;

  const auto cwd = home.dir / "elsewhere";
  std::filesystem::create_directories(cwd);
  LauncherProcess second({"zoq:projects", "Game/zoqProject"}, home.environment(), home.dir / "second.stderr", cwd);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(home.wait_for_log("second launch forwarded arguments=2 cwd=\"" + cwd.string() + "\""))
      << home.log_text();
  EXPECT_TRUE(home.wait_for_log("forwarded argument value=\"Game/zoqProject\""));

  const std::string log = home.log_text();
  EXPECT_EQ(count_of(log, "native startup phase completed phase=\"native_bootstrap\""), 2u) << log;
  EXPECT_EQ(count_of(log, "desktop setup phase completed phase=\"desktop_setup\""), 1u) << log;
  EXPECT_EQ(count_of(log, "storage initialization completed"), 1u);

  primary.signal(SIGTERM);
  EXPECT_EQ(primary.wait(), 0);
  const auto states = shell::load_window_states(home.config() / shell::kWindowStateFile);
  ASSERT_EQ(states.count("main"), 1u);
  EXPECT_GE(states.at("main").width, 760);
}

TEST(ShellGui, FailedSetupEndsTheStartWithItsText) {
  REQUIRE_GUI();
  LauncherHome home;
  zoq::testing::write_file(home.data() / "launcher.sqlite3", std::string(4096, 'x'));
  LauncherProcess launcher({}, home.environment(), home.dir / "stderr");
  ASSERT_TRUE(launcher.started());
  EXPECT_EQ(launcher.wait(), 1);
  const std::string stderr_text = zoq::testing::read_file(home.dir / "stderr");
  EXPECT_NE(stderr_text.find("Failed to setup app: error encountered during setup hook: database operation failed: "),
            std::string::npos)
      << stderr_text;
  EXPECT_NE(stderr_text.find("file is not a database"), std::string::npos) << stderr_text;
  EXPECT_EQ(home.log_text().find("desktop setup phase completed"), std::string::npos);
}

class ShellGuiPage : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!gui_available()) GTEST_SKIP() << "needs ZOQ_GUI_TESTS=1, a display and a session bus";
    // One application object for every test: GLib keeps a registered id
    // exported until the process ends.
    static GtkApplication* shared = [] {
      GtkApplication* app = gtk_application_new("com.zoqtechnologies.launcher.tests", G_APPLICATION_NON_UNIQUE);
      g_application_register(G_APPLICATION(app), nullptr, nullptr);
      return app;
    }();
    application_ = shared;
    context_.emplace(create_generated_context(shell::embedded_asset_table()));
    window_ = std::make_unique<shell::MainWindow>(
        application_, *context_, home_.dir / shell::kWindowStateFile,
        [this](const shell::WebViewParts& parts) { commands_.install(parts); }, [] {});
    window_->show();
  }
  void TearDown() override {
    window_.reset();
  }

  // The stand-in page's module script marks the title; any page is loaded
  // once the view stops loading.
  bool loaded() const {
    if (webkit_web_view_is_loading(window_->web_view())) return false;
    return !placeholder_page() || title() == "ZOQ Launcher (ready)";
  }
  std::string title() const {
    const char* text = webkit_web_view_get_title(window_->web_view());
    return text ? text : "";
  }
  // The policy in force, as the engine reports it in a violation event: an
  // inline script (which no hash names) is refused and reported.
  std::string enforced_policy() {
    run_script(
        "document.addEventListener('securitypolicyviolation', e => { document.title = 'csp:' + e.originalPolicy; });"
        "var s = document.createElement('script'); s.textContent = \"document.title = 'inline ran'\";"
        "document.body.appendChild(s);");
    eventually([&] { return title().starts_with("csp:") || title() == "inline ran"; }, std::chrono::seconds(10));
    return title().starts_with("csp:") ? title().substr(4) : title();
  }
  void run_script(const char* script) {
    webkit_web_view_evaluate_javascript(window_->web_view(), script, -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  std::string uri() const {
    const char* text = webkit_web_view_get_uri(window_->web_view());
    return text ? text : "";
  }

  // Calls `cmd` through the page's bridge; the title becomes "ok:" or "err:"
  // and the answer's JSON.
  std::string page_call(const std::string& cmd) {
    const std::string tag = std::to_string(++calls_) + ":";
    const std::string script = "window.__ZOQ_IPC__.invoke('" + cmd + "').then(v => { document.title = '" + tag +
                               "ok:' + JSON.stringify(v); }, e => { document.title = '" + tag +
                               "err:' + JSON.stringify(e); });";
    run_script(script.c_str());
    eventually([&] { return title().starts_with(tag); }, std::chrono::seconds(10));
    return title().starts_with(tag) ? title().substr(tag.size()) : title();
  }
  int calls_ = 0;

  LauncherHome home_;
  GtkApplication* application_ = nullptr;
  std::optional<ApplicationContext> context_;
  CommandBoundary commands_;
  std::unique_ptr<shell::MainWindow> window_;
};

TEST_F(ShellGuiPage, PageCarriesThePolicyWithTheBundleHash) {
  ASSERT_TRUE(eventually([&] { return loaded(); }));
  EXPECT_EQ(uri(), "zoq-app://localhost/index.html");
  EXPECT_TRUE(window_->shows_app_page());
  const auto hashes = context_->assets.csp_hashes("/index.html");
  ASSERT_EQ(hashes.size(), 1u);
  EXPECT_EQ(enforced_policy(), shell::policy_with_hashes(kProductionPolicy, hashes));

  // A view name typed as a path still gets the page, with its policy.
  webkit_web_view_load_uri(window_->web_view(), "zoq-app://localhost/projects/recent");
  ASSERT_TRUE(eventually([&] { return uri() == "zoq-app://localhost/projects/recent" && loaded(); }));
  EXPECT_EQ(enforced_policy(), shell::policy_with_hashes(kProductionPolicy, hashes));
}

TEST_F(ShellGuiPage, FacilityCommandsPassTheCapabilityOfWindowMain) {
  ASSERT_TRUE(eventually([&] { return loaded(); }));
  const std::string size = page_call("shell:window|inner_size");
  ASSERT_TRUE(size.starts_with("ok:")) << size;
  const auto json = nlohmann::json::parse(size.substr(3));
  EXPECT_GT(json.at("width").get<int>(), 0);
  EXPECT_GT(json.at("height").get<int>(), 0);
  EXPECT_EQ(page_call("shell:window|is_maximized"), "ok:false");
  EXPECT_EQ(page_call("shell:dialog|open"), R"(err:"Command dialog|open not allowed by ACL")");
  EXPECT_EQ(page_call("shell:notification|notify"), R"(err:"Command notification|notify not allowed by ACL")");
}

TEST_F(ShellGuiPage, NavigationAwayFromTheApplicationIsRefused) {
  ASSERT_TRUE(eventually([&] { return loaded(); }));
  const std::string home_uri = uri();
  for (const char* script : {"window.location.href = 'file:///etc/hostname';", "window.location.href = 'https://example.org/';",
                             "window.open('zoq-app://localhost/index.html');", "window.location.href = 'zoq:projects';"}) {
    run_script(script);
    // Refused navigations never start: the URI stays for the whole wait.
    EXPECT_FALSE(eventually([&] { return uri() != home_uri; }, std::chrono::seconds(2))) << script << " " << uri();
  }
  // A followed link, as a click on page content would.
  run_script("var a = document.createElement('a'); a.href = 'file:///etc/hostname'; document.body.appendChild(a); "
             "a.click();");
  EXPECT_FALSE(eventually([&] { return uri() != home_uri; }, std::chrono::seconds(2))) << uri();
  EXPECT_TRUE(window_->shows_app_page());
}

}  // namespace
}  // namespace zoq::desktop
