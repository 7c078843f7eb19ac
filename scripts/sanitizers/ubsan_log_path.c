// Linked into every executable of the ASan build (scripts/sanitize), so that
// UBSan's reports reach the log_path of UBSAN_OPTIONS as ASan's reach theirs.
//
// GCC links UBSan's runtime beside ASan's as a library of its own, with a
// report file of its own. UBSan sets that file's path when it first reports,
// through __sanitizer_set_report_path; both runtimes export that function and
// the dynamic linker binds the call to ASan's, which is loaded first. So the
// path lands on ASan's report file and UBSan's report goes to stderr, where a
// parent that reads its child's output, or ignores it, loses it. This hands
// UBSan's own copy the path before any code of the executable runs.
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdlib.h>
#include <string.h>

__attribute__((constructor(101))) static void ubsan_log_path(void) {
  const char* options = getenv("UBSAN_OPTIONS");
  if (!options) return;
  // The runtime reads `:`, `,` and blanks as separators and the last value as
  // the one that holds; paths with those characters are not supported here.
  static char path[4096];
  path[0] = '\0';
  for (const char* at = options; *at;) {
    size_t length = strcspn(at, ":, \t\n");
    if (length > 9 && strncmp(at, "log_path=", 9) == 0 && length - 9 < sizeof path) {
      memcpy(path, at + 9, length - 9);
      path[length - 9] = '\0';
    }
    at += length;
    if (*at) ++at;
  }
  if (!path[0]) return;
  void* ubsan = dlopen("libubsan.so.1", RTLD_LAZY | RTLD_NOLOAD);
  if (!ubsan) return;
  // dlsym on the runtime's own handle finds its definition, not ASan's.
  void (*set_report_path)(const char*) = (void (*)(const char*))dlsym(ubsan, "__sanitizer_set_report_path");
  if (set_report_path) set_report_path(path);
  dlclose(ubsan);
}
