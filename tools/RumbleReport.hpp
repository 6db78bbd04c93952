#pragma once

#include <ostream>

namespace velmorra {

// velmorra-report rumble: what the plug-in adds of its own, below the note,
// while a note plays. Prints, at 44.1, 48, 96 and 192 kHz, the level of the
// non-repeating part of the left output in 20 Hz .. 200 Hz under a 1 kHz
// 0 dBFS sine (default controls). Returns the program's exit status.
int printRumbleReport(std::ostream& out);

}  // namespace velmorra
