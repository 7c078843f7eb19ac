// The launcher's start-up, in its fixed order: WebView2 recovery, directories,
// logging and the start-up events, the activation inbox fed with this
// process's own arguments, the shared states, the compiled-in context built
// on its own thread, then the single-instance application and its loop.
// Returns the process exit status: 1 for a start-up error ("Error: " and its
// diagnostic form on standard error) or a failed setup, 0 for a launch
// forwarded to the running instance, otherwise the code of the granted exit.
#pragma once

namespace zoq::desktop {

int launcher_main(int argc, char** argv);

}  // namespace zoq::desktop
