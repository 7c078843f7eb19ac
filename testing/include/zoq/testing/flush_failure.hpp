// FlushFailsAfterRename: a directory flush that fails after a rename into
// place, for the writers that publish by renaming. While one lives, each
// time kRenamedIntoPlacePoint (zoq/base/atomic_file.hpp) is reached, every
// descriptor open on the target's directory becomes one whose flush fails
// (EINVAL), and no new descriptor can be opened (EMFILE, as with
// DescriptorsExhausted) until the next test point is reached or this ends.
// A writer that opened its directory before the rename sees the failed
// flush; one that opens it after sees the failed open.
//
// It installs the process's test-point hook: one at a time, from a test's
// own thread, while no other thread creates descriptors.
#pragma once

namespace zoq::testing {

class FlushFailsAfterRename {
 public:
  FlushFailsAfterRename();
  ~FlushFailsAfterRename();
  FlushFailsAfterRename(const FlushFailsAfterRename&) = delete;
  FlushFailsAfterRename& operator=(const FlushFailsAfterRename&) = delete;

  // How many renames into place it has failed the flush of.
  static int renames();
};

}  // namespace zoq::testing
