// The faults scripts/sanitize plants before it builds, to show that each kind
// of report reaches the log on its own. Each runs in a child whose parent
// reads the child's stderr into a pipe, drops it and exits 0 whatever the
// child's status, as a test that expects a helper to fail may.
// Usage: planted CASE   (undefined, leak, glib-leak, slice-leak, cycle, race)
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>

namespace {

void* volatile kept;
int shared;

// argc is 3; were it a constant, the overflow would be folded away unreported.
[[gnu::noinline]] int undefined(int argc) { return 0x7fffffff - 2 + argc; }

// Sizes that no runtime allocation has, so the log shows these and no other.
[[gnu::noinline]] void leak() {
  kept = std::malloc(1111);
  kept = nullptr;
}

// A string of GLib's own allocation, as the shell's code gets from GLib.
[[gnu::noinline]] void glib_leak() {
  kept = g_strnfill(2221, 'x');
  kept = nullptr;
}

// A call that, as WebKit's and GIO's may, refs the value it is given for as
// long as it needs it but sinks no floating reference.
[[gnu::noinline]] void call_with(GVariant* arguments) { g_variant_unref(g_variant_ref(arguments)); }

// GVariants handed on floating, as the shell's code builds its arguments.
// GLib takes them from its slice allocator, whose own blocks hide them from
// the leak checker unless it is off. Seven from one stack, so the log shows
// these and no other.
[[gnu::noinline]] void slice_leak() {
  for (int i = 0; i < 7; ++i) {
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "payload", "s", "planted");
    call_with(g_variant_dict_end(&dict));
  }
}

// Two blocks that hold each other: both indirect leaks, with no direct one.
[[gnu::noinline]] void cycle() {
  auto** first = static_cast<void**>(std::malloc(1234));
  auto** second = static_cast<void**>(std::malloc(1234));
  *first = second;
  *second = first;
  kept = first;
  kept = nullptr;
}

void race() {
  std::thread other([] { ++shared; });
  ++shared;
  other.join();
}

int child(const char* name, int argc) {
  if (std::strcmp(name, "undefined") == 0) return undefined(argc) == 0;
  if (std::strcmp(name, "leak") == 0) leak();
  else if (std::strcmp(name, "glib-leak") == 0) glib_leak();
  else if (std::strcmp(name, "slice-leak") == 0) slice_leak();
  else if (std::strcmp(name, "cycle") == 0) cycle();
  else if (std::strcmp(name, "race") == 0) race();
  else return 2;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3) return child(argv[1], argc);
  if (argc != 2) {
    std::fprintf(stderr, "usage: planted CASE\n");
    return 2;
  }
  const std::string command = "'" + std::filesystem::read_symlink("/proc/self/exe").string() + "' " + argv[1] +
                              " child 2>&1 >/dev/null";
  FILE* output = popen(command.c_str(), "r");
  if (output == nullptr) return 2;
  char buffer[4096];
  while (std::fread(buffer, 1, sizeof buffer, output) > 0) {
  }
  pclose(output);
  return 0;
}
