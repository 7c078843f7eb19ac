// The shell on a real display and session bus: run by the desktop-shell-gui
// test under xvfb-run and dbus-run-session (ZOQ_GUI_TESTS=1); skipped
// elsewhere.
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <set>

#include "app_config.hpp"
#include "commands/command_boundary.hpp"
#include "launcher_process.hpp"
#include "shell/asset_server.hpp"
#include "shell/main_window.hpp"
#include "shell/navigation_policy.hpp"
#include "zoq/testing/child.hpp"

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

bool placeholder_page() { return !ZOQ_EMBEDS_PAGE; }

// A screenshot of the whole (Xvfb) screen, on which the window is the only one.
struct Screen {
  GdkPixbuf* shot = nullptr;
  Screen() {
    GdkWindow* root = gdk_get_default_root_window();
    shot = gdk_pixbuf_get_from_window(root, 0, 0, gdk_window_get_width(root), gdk_window_get_height(root));
  }
  ~Screen() {
    if (shot != nullptr) g_object_unref(shot);
  }
  Screen(const Screen&) = delete;
  Screen& operator=(const Screen&) = delete;
  int width() const { return shot ? gdk_pixbuf_get_width(shot) : 0; }
  int height() const { return shot ? gdk_pixbuf_get_height(shot) : 0; }
  bool near(int x, int y, std::uint32_t rgb) const {
    const guchar* p = gdk_pixbuf_read_pixels(shot) + y * gdk_pixbuf_get_rowstride(shot) + x * gdk_pixbuf_get_n_channels(shot);
    return std::abs(p[0] - int(rgb >> 16)) < 8 && std::abs(p[1] - int((rgb >> 8) & 0xff)) < 8 &&
           std::abs(p[2] - int(rgb & 0xff)) < 8;
  }
  std::size_t count(std::uint32_t rgb) const {
    std::size_t n = 0;
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) n += near(x, y, rgb);
    return n;
  }
  // The widest run of adjacent columns that are mostly (80 %) of one colour
  // over `rows` rows from the top: the sidebar of the page.
  int column_band(std::uint32_t rgb, int rows) const {
    int best = 0;
    int run = 0;
    for (int x = 0; x < width(); ++x) {
      int n = 0;
      for (int y = 0; y < std::min(rows, height()); ++y) n += near(x, y, rgb);
      run = n * 5 >= rows * 4 ? run + 1 : 0;
      best = std::max(best, run);
    }
    return best;
  }
  void save(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    gdk_pixbuf_save(shot, file.c_str(), "png", nullptr, nullptr);
  }
};

// The stand-in page: its stylesheet's background and the band that its module
// script adds both cover much of the 1180x760 window.
bool shows_placeholder(const Screen& screen) { return screen.count(0x1f6f8b) > 100000 && screen.count(0xe07a1f) > 100000; }

// The real page: the sidebar background (dark or light theme) as a band of
// 208 columns over the window's height, beside the main area's background.
bool shows_sidebar(const Screen& screen) {
  for (const auto& [side, background] : {std::pair{0x191c21u, 0x121418u}, std::pair{0xe5e9efu, 0xf1f3f6u}}) {
    const int band = screen.column_band(side, 700);
    if (band >= 200 && band <= 216 && screen.count(background) > 300000) return true;
  }
  return false;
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
  {
    const Screen blank;
    EXPECT_FALSE(shows_placeholder(blank) || shows_sidebar(blank));
  }

  LauncherHome home;
  LauncherProcess primary({"--project", "/srv/Game"}, home.environment(), home.dir / "primary.stderr");
  ASSERT_TRUE(primary.started());
  ASSERT_TRUE(home.wait_for_log("main window page loaded")) << home.log_text();

  // The program as built shows the embedded page: the front end's sidebar
  // (or, in a build configured without the page, the stand-in). The last
  // screenshot is kept for a reader of the test run.
  const bool shown = eventually([&] {
    const Screen screen;
    if (placeholder_page() ? shows_placeholder(screen) : shows_sidebar(screen)) return true;
    return false;
  });
  const Screen last;
  last.save(std::filesystem::path(ZOQ_SOURCE_DIR) / "test-artifacts" / "desktop" / "launcher-window.png");
  EXPECT_TRUE(shown) << "see test-artifacts/desktop/launcher-window.png";

  const auto cwd = home.dir / "elsewhere";
  std::filesystem::create_directories(cwd);
  LauncherProcess second({"zoq:projects", "Game/zoqProject"}, home.environment(), home.dir / "second.stderr", cwd);
  ASSERT_TRUE(second.started());
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(home.wait_for_log("second launch forwarded")) << home.log_text();
  // Nothing of a command line reaches the log, at any level.
  for (const std::string& part : {cwd.string(), std::string("Game/zoqProject"), std::string("/srv/Game")}) {
    EXPECT_EQ(home.log_text().find(part), std::string::npos) << part;
  }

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

// An exit request is taken whenever it comes: one during start-up (logging,
// the context, the bus, the database) waits until the shell listens, and
// those that follow the one taken are ignored while the end goes on. The
// moments count from the data folder's creation, an early step of the
// start: before `main` runs the signal is the loader's.
TEST(ShellGui, AnExitSignalAtAnyMomentEndsTheLauncherInOrder) {
  REQUIRE_GUI();
  for (const int number : {SIGINT, SIGTERM}) {
    for (const int delay : {0, 50, 100, 200}) {
      SCOPED_TRACE(::testing::Message() << strsignal(number) << " at " << delay << " ms");
      LauncherHome home;
      LauncherProcess launcher({}, home.environment(), home.dir / "stderr");
      ASSERT_TRUE(launcher.started());
      ASSERT_TRUE(zoq::testing::wait_for_file(home.data()));
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
      launcher.signal(number);
      EXPECT_EQ(launcher.wait(), 0) << zoq::testing::read_file(home.dir / "stderr");
    }
  }
  for (const int first : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(::testing::Message() << strsignal(first) << ", then SIGINT until the end");
    LauncherHome home;
    LauncherProcess launcher({}, home.environment(), home.dir / "stderr");
    ASSERT_TRUE(launcher.started());
    ASSERT_TRUE(home.wait_for_log("main window page loaded")) << home.log_text();
    launcher.signal(first);
    EXPECT_EQ(launcher.wait_signalling(SIGINT), 0) << zoq::testing::read_file(home.dir / "stderr");
  }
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

TEST_F(ShellGuiPage, EmbeddedFrontEndDrawsTheWorkspaceSidebar) {
  if (placeholder_page()) GTEST_SKIP() << "built with ZOQ_EMBED_PAGE=OFF: the stand-in page is embedded";
  ASSERT_TRUE(eventually([&] { return loaded(); }));
  // The module script, refused for its type, its origin or the policy, would
  // leave an empty root and report nothing; the drawn navigation proves it ran.
  const auto sidebar = [&] {
    run_script("var nav = document.querySelector('aside.sidebar nav[aria-label=\"Workspace\"]');"
               "if (nav) document.title = 'nav:' + [...nav.querySelectorAll('button.nav-item')]"
               ".map(b => b.textContent + (b.getAttribute('aria-current') === 'page' ? '*' : '')).join(',');");
    return title();
  };
  EXPECT_TRUE(eventually([&] { return sidebar().starts_with("nav:"); })) << title();
  EXPECT_EQ(title(), "nav:Home*,Projects,Engine,Plugins,Samples,Downloads,Settings");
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
