#pragma once

namespace velmorra {

// velmorra-report taps FILE RATE OUTPUT: the taps the plug-in plays for the
// impulse-response file FILE at a host rate of RATE Hz, read, resampled, cut
// and level-matched as the plug-in does it, written to OUTPUT as raw 32-bit
// floats in the machine's byte order, channels interleaved. Prints one line
// with the file's and the taps' figures and the output scales the plug-in
// puts after the taps and after no cabinet, so that a host test can compute
// the plug-in's output from a render with cabinet "none". Returns the
// program's exit status; an unreadable file is a failure, its message on
// standard error.
int writeImpulseResponseTaps(int argc, char** argv);

}  // namespace velmorra
