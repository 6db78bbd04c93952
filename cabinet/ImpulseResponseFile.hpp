#pragma once

#include <cstddef>
#include <optional>
#include <string>

#include "cabinet/ImpulseResponse.hpp"

namespace velmorra {

// Limits on what is read as an impulse response.
struct ImpulseResponseLimits {
    // The taps kept: one second at the host's rate. A longer response is cut,
    // the last fadeSeconds of what is kept faded out on a raised cosine.
    static constexpr double maxSeconds = 1.0;
    static constexpr double fadeSeconds = 0.01;
    // A file longer than this is refused unread: nobody records a cabinet for
    // ten seconds, and reading it all would be wasted.
    static constexpr double maxFileSeconds = 10.0;
    // File and host rates: beyond them a rate is a broken header, not audio.
    static constexpr double minRate = 8000.0;
    static constexpr double maxRate = 768000.0;
    // The band level may be raised by at most this much to match voicing A:
    // a response quieter than that is silence with noise on it.
    static constexpr double maxGainDb = 60.0;
};

// What reading an impulse-response file gave: the response, at the host's
// rate, cut to the length limit and scaled so that its band level (BandLevel)
// equals voicing A's at that rate; or no response, and `message` says why.
// With a response, `message` says what was read and done.
struct ImpulseResponseRead {
    std::optional<ImpulseResponse> response;
    std::string message;
    // Filled as far as the file was understood.
    int fileChannels = 0;
    double fileRate = 0.0;
    long long fileFrames = 0;
    double gainDb = 0.0;  // the normalisation applied
    bool cut = false;     // longer than the limit

    friend bool operator==(const ImpulseResponseRead&, const ImpulseResponseRead&) = default;
};

// Reads the file at `path` with libsndfile (WAV, AIFF, FLAC and the other
// formats it knows; any sample format), mono or stereo, and resamples it to
// `hostRate` with libsamplerate's best sinc converter. Never blocks on a pipe
// or a device: the path must name a regular file before it is opened, and it
// is opened non-blocking. Allocates; for a worker thread, never the audio one.
ImpulseResponseRead readImpulseResponseFile(const std::string& path, double hostRate);

// The same from the bytes of a file in memory.
ImpulseResponseRead readImpulseResponseBytes(const unsigned char* bytes, std::size_t size, double hostRate);

}  // namespace velmorra
