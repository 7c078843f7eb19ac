// The end of work a test started that goes on after its answer: the last
// steps of a launch or listing release what they hold (the application's
// database among it) on the shared blocking pool just after they have
// answered. A fixture waits for them before it removes its folders, or the
// database's journal files vanish under the removal.
#pragma once

namespace zoq::testing {

// Waits (bounded, so a task that never ends fails the test instead of hanging
// it) until the shared blocking pool runs and holds no task; false on timeout.
bool wait_for_background_work();

}  // namespace zoq::testing
