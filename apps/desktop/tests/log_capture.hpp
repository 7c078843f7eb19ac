// The desktop tests' name for the one recording log sink of testing/.
#pragma once

#include "zoq/testing/log_capture.hpp"

namespace zoq::desktop::testing {

using zoq::testing::CapturedEvent;
using zoq::testing::LogCapture;

}  // namespace zoq::desktop::testing
