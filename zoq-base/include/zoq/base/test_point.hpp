// Named points inside long operations (after the journal insert, while
// extracting, between publishing a tree and registering it, after an archive
// chunk is written) at which a test can stop the process. The kill harness of
// testing/ installs a hook in a child process and SIGKILLs it at the point it
// names, to prove that every interruption leaves a state recovery can finish.
//
// The launcher installs no hook: reaching a point is then one atomic load.
// Thread safety: any thread; install the hook before the work starts.
#pragma once

#include <string_view>

namespace zoq {

// `subject` narrows a point that is reached repeatedly (the archive a chunk
// belongs to); empty for a point reached once per operation.
using TestPointHook = void (*)(std::string_view point, std::string_view subject);

void set_test_point_hook(TestPointHook hook);

void reach_test_point(std::string_view point, std::string_view subject = {});

// A choice point: where a test has the code take a path that nothing outside
// the process brings about on this machine (a file system that leaves entry
// types unknown). True only when the installed choice hook answers so.
using TestChoiceHook = bool (*)(std::string_view point, std::string_view subject);

void set_test_choice_hook(TestChoiceHook hook);

bool test_point_chooses(std::string_view point, std::string_view subject = {});

}  // namespace zoq
