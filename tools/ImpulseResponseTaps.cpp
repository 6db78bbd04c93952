/*
 * Leaves the reading and resampling to readImpulseResponseFile, then reorders the per-channel taps
 * into frames, writes them and describes them in one line. That line is printed last, after the
 * stream has been checked, so a failed read or a failure seen by that check returns 1 without it.
 * Its doubles carry 17 significant digits, enough to parse back to the same value.
 */
#include "tools/ImpulseResponseTaps.hpp"

#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "amp/AmpChannel.hpp"
#include "cabinet/CabinetVoicing.hpp"
#include "cabinet/ImpulseResponseFile.hpp"

namespace velmorra {

int writeImpulseResponseTaps(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: velmorra-report taps FILE RATE OUTPUT\n";
        return 2;
    }
    const double rate = std::stod(argv[1]);
    const ImpulseResponseRead read = readImpulseResponseFile(argv[0], rate);
    if (!read.response) {
        std::cerr << "velmorra-report: " << read.message << '\n';
        return 1;
    }
    const ImpulseResponse& response = *read.response;
    const std::size_t channels = response.channels.size();
    std::vector<float> interleaved(response.length() * channels);
    for (std::size_t i = 0; i < response.length(); ++i) {
        for (std::size_t c = 0; c < channels; ++c) {
            // With two channels, channel 1 of frame 3 lands at 3 * 2 + 1 = 7.
            interleaved[i * channels + c] = response.channels[c][i];
        }
    }
    std::ofstream out(argv[2], std::ios::binary);
    out.write(reinterpret_cast<const char*>(interleaved.data()),
              static_cast<std::streamsize>(interleaved.size() * sizeof(float)));
    // A failed open shows up here too, since write() on a stream already in a failed state leaves
    // it failed.
    if (!out) {
        std::cerr << "velmorra-report: cannot write " << argv[2] << '\n';
        return 1;
    }
    // The impulse-response choice plays at voicing A's output scale, whose
    // loudness the taps are matched to (AmpChannel::outputScaleOf).
    std::printf("file_channels %d file_rate %.17g file_frames %lld taps %zu channels %zu rate %.17g gain_db %.17g "
                "cut %d scale_taps %.9g scale_none %.9g\n",
                read.fileChannels, read.fileRate, read.fileFrames, response.length(), channels,
                static_cast<double>(response.sampleRate), read.gainDb, read.cut ? 1 : 0,
                static_cast<double>(cabinetVoicings[0].outputScale), static_cast<double>(noCabinetOutputScale));
    return 0;
}

}  // namespace velmorra
