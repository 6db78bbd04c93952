#pragma once

namespace velmorra {

// velmorra-report aliasing [--rate 44100|48000] [--seconds N] [FACTOR...]
//
// Alias power of the plug-in's left output for driven tones, at 44.1 and 48 kHz
// (or the one --rate), averaged over N one-second segments (default 16),
// for each oversampling factor (by default every one the plug-in offers), and
// for the model run at four times the host rate and decimated to it, as a
// Markdown table on standard output. Arguments after the mode's name; returns
// the exit status.
int aliasingReport(int argc, char** argv);

}  // namespace velmorra
