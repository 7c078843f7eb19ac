// The reference for bench/startup_memory.sh: a bare GTK window with a
// WebKitGTK view showing a static page, nothing else. Prints the microseconds
// from main() to the first finished page load.
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

// Initialised before the body of main runs, so GTK's own start-up is part of the measured time.
static const auto g_start = std::chrono::steady_clock::now();

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), 1180, 760);
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  // The unary plus turns the lambda into a plain function pointer, which G_CALLBACK can cast. That
  // works only without captures, so the start time is a file-level static.
  g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer) {
                     // The signal also fires for earlier stages of a load, such as started and
                     // committed.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     const auto us = std::chrono::duration_cast<std::chrono::microseconds>(
                                         std::chrono::steady_clock::now() - g_start)
                                         .count();
                     std::printf("page loaded elapsed_us=%lld\n", static_cast<long long>(us));
                     // Output to a pipe or file is buffered, and the program stays in its main
                     // loop after printing, so a waiting reader would otherwise not see the line.
                     std::fflush(stdout);
                   }),
                   nullptr);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  // Comes after the handler is connected, so no load event is missed. The load itself progresses
  // once gtk_main runs the event loop.
  webkit_web_view_load_html(WEBKIT_WEB_VIEW(view),
                            "<!doctype html><html><body style='margin:0;background:#1f6f8b;color:#fff'>"
                            "<div style='position:fixed;bottom:0;left:0;right:0;height:40%;background:#e07a1f'>"
                            "ZOQ Launcher</div></body></html>",
                            "about:blank");
  gtk_widget_show_all(window);
  gtk_main();
  return 0;
}
