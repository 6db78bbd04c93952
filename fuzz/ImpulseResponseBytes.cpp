// Fuzzes the impulse-response reader on the bytes of a file, as libsndfile's
// virtual I/O hands them over: whatever the bytes, reading gives a response or
// a reason, and never crashes, hangs or runs into undefined behaviour. A
// response has one or two channels of equal length, at most a second at the
// host's rate, of finite taps, and plays through the convolver (both FFT
// stages when it is long enough) to finite output. A failed check aborts with
// a message, which libFuzzer records as a crash.

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "cabinet/ImpulseResponseCabinet.hpp"
#include "cabinet/ImpulseResponseFile.hpp"

namespace {

void check(bool ok, const char* what)
{
    if (!ok) {
        std::fprintf(stderr, "impulse-response fuzz check failed: %s\n", what);
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace velmorra;
    constexpr double hostRate = 48000.0;
    const ImpulseResponseRead read = readImpulseResponseBytes(data, size, hostRate);
    check(!read.message.empty(), "a read says what it did");
    if (!read.response) {
        return 0;
    }
    const ImpulseResponse& response = *read.response;
    check(response.channels.size() == 1 || response.channels.size() == 2, "one or two channels");
    check(response.length() >= 1 && response.length() <= static_cast<std::size_t>(hostRate), "1 to 48000 taps");
    for (const std::vector<float>& channel : response.channels) {
        check(channel.size() == response.length(), "channels of equal length");
        for (float tap : channel) {
            check(std::isfinite(tap), "finite taps");
        }
    }

    ImpulseResponseCabinet cabinet(response);
    std::vector<float> buffer(3000, 0.0f);
    buffer[0] = 1.0f;
    for (std::size_t side = 0; side < 2; ++side) {
        std::vector<float> signal = buffer;
        for (std::size_t at = 0; at < signal.size(); at += 700) {
            const std::size_t n = signal.size() - at < 700 ? signal.size() - at : 700;
            cabinet.process(side, signal.data() + at, signal.data() + at, n);
        }
        for (float y : signal) {
            check(std::isfinite(y), "finite output");
        }
    }
    return 0;
}
