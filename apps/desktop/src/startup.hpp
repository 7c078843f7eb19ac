// The launcher's start-up: directories, logging, the start-up event, then the
// shell. Returns the process exit status.
#pragma once

namespace zoq::desktop {

int run_launcher(int argc, char** argv);

}  // namespace zoq::desktop
