// The number of processors the machine reports, for what is sized by it (the
// command workers). A test runs as on a machine of another size by
// overriding the answer before anything reads it.
//
// Thread safety: any thread; the override is set before the threads that
// read it start.
#pragma once

#include <cstddef>

namespace zoq {

// At least 1.
std::size_t processor_count();

// Tests only: processor_count() answers `count` from now on; 0 gives the
// machine's own answer back.
void override_processor_count_for_testing(std::size_t count);

}  // namespace zoq
