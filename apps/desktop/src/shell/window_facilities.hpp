// The window queries of the shell's facility commands that this shell
// answers for window "main": its inner and outer size and scale factor, its
// title and its maximised, minimised, full-screen, focused and visible
// states. Sizes are physical pixels, {"width":w,"height":h}. Other granted
// facility commands are not provided ("Command {} not found").
//
// Main thread only; the answerer holds the window weakly and answers
// "window unavailable" once it is gone.
#pragma once

#include <gtk/gtk.h>

#include "bridge/facility_route.hpp"

namespace zoq::desktop::shell {

bridge::FacilityAnswerer window_facility_answerer(GtkWindow* window);

}  // namespace zoq::desktop::shell
