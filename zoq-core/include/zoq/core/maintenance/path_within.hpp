// The one rule for whether a path lies inside a tree, used wherever removal
// asks whether a registered path, a process's executable or its working
// directory is inside an installation tree.
//
// Blocking but short (it may canonicalise the candidate); safe from any thread.
#pragma once

#include <filesystem>

namespace zoq::core::maintenance {

// True when `candidate` starts with `root` by components, or when its
// canonical form does; a candidate that cannot be canonicalised is not
// within. `root` is used as given (callers pass canonical roots).
bool is_path_within(const std::filesystem::path& candidate, const std::filesystem::path& root);

}  // namespace zoq::core::maintenance
