// WavCheck: checks properties of the WAV files that the host tests render.
//
// Reads RIFF/WAVE files as sox, lv2apply, lv2file and jack_rec write them:
// 32- or 64-bit IEEE float and 16-, 24- or 32-bit integer PCM, with the plain
// or the extensible format chunk. Every command prints what it measured and
// exits with 0 when the property holds, 1 when it does not, 2 on bad usage or
// an unreadable file.
//
//   WavCheck sound FILE
//       every sample finite; every channel reaches a peak of at least 1e-3;
//       no channel is stuck (at least 64 distinct values) or pinned at its
//       peak (at most 0.5 % of its samples at the peak magnitude).
//   WavCheck quiet FILE CH LIMIT
//       channel CH never exceeds LIMIT in magnitude.
//   WavCheck same A CH_A B CH_B TOL [FROM_SECONDS [TO_SECONDS]]
//       same length; |a - b| <= TOL for every frame (TOL 0: exactly equal),
//       or for every frame from FROM_SECONDS on (at A's sample rate), up to
//       TO_SECONDS.
//   WavCheck differ A CH_A B CH_B MIN_DB
//       same length; 20 log10(rms(a - b) / rms(a)) >= MIN_DB.
//   WavCheck scaled A CH_A B CH_B FACTOR TOL
//       same length; |b - FACTOR * a| <= TOL for every frame.
//   WavCheck diverge A CH_A B CH_B TOL [FROM_SECONDS]
//       same length; prints the first frame (and its time) from FROM_SECONDS on
//       at which |a - b| > TOL, and holds if there is one. A script locates a
//       host's change with it, e.g. where a recording leaves a render.
//   WavCheck identical A B
//       same format and byte-identical sample data. Headers may differ:
//       libsndfile writes a PEAK chunk with a time stamp.
//   WavCheck steps FILE REF[,REF...] SECONDS[,SECONDS...]
//       around each of the given times (from 10 ms before to 40 ms after, room
//       for a host that moves a change to its block or cycle boundary), the
//       largest sample-to-sample step of each channel is at most 1.25 times the
//       largest that any of the references (renders without the change, of
//       the same length and channels) has there.
//
// CH is a channel index or "all" (every channel, both files with the same
// channel count, compared channel by channel).

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

struct WavFile {
    std::string path;
    unsigned channels = 0;
    unsigned sampleRate = 0;
    unsigned bitsPerSample = 0;
    bool isFloat = false;
    std::vector<unsigned char> data;  // the raw "data" chunk
    std::vector<std::vector<double>> samples;  // [channel][frame]

    std::size_t frames() const { return samples.empty() ? 0 : samples[0].size(); }
};

std::uint32_t readLe(const unsigned char* p, unsigned bytes) {
    std::uint32_t v = 0;
    for (unsigned i = 0; i < bytes; ++i) {
        v |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    }
    return v;
}

[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "WavCheck: %s\n", message.c_str());
    std::exit(2);
}

double decodeSample(const unsigned char* p, unsigned bits, bool isFloat) {
    if (isFloat) {
        if (bits == 32) {
            const std::uint32_t u = readLe(p, 4);
            float f;
            std::memcpy(&f, &u, sizeof f);
            return static_cast<double>(f);
        }
        const std::uint64_t u = static_cast<std::uint64_t>(readLe(p, 4)) |
                                (static_cast<std::uint64_t>(readLe(p + 4, 4)) << 32);
        double d;
        std::memcpy(&d, &u, sizeof d);
        return d;
    }
    // Integer PCM, two's complement, scaled so that full scale is +-1.
    const unsigned bytes = bits / 8;
    const std::uint32_t u = readLe(p, bytes);
    const std::int64_t range = std::int64_t{1} << (bits - 1);
    std::int64_t v = static_cast<std::int64_t>(u);
    if (v >= range) {
        v -= 2 * range;
    }
    return static_cast<double>(v) / static_cast<double>(range);
}

WavFile readWav(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fail("cannot open " + path);
    }
    const std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)),
                                           std::istreambuf_iterator<char>());
    if (bytes.size() < 12 || std::memcmp(bytes.data(), "RIFF", 4) != 0 ||
        std::memcmp(bytes.data() + 8, "WAVE", 4) != 0) {
        fail(path + ": not a RIFF/WAVE file");
    }

    WavFile wav;
    wav.path = path;
    unsigned formatTag = 0;
    unsigned blockAlign = 0;
    bool haveFormat = false;
    bool haveData = false;
    std::size_t pos = 12;
    while (pos + 8 <= bytes.size()) {
        const unsigned char* chunk = bytes.data() + pos;
        const std::size_t size = readLe(chunk + 4, 4);
        const std::size_t body = pos + 8;
        const std::size_t available = bytes.size() - body;
        if (std::memcmp(chunk, "fmt ", 4) == 0) {
            if (size < 16 || size > available) {
                fail(path + ": truncated format chunk");
            }
            formatTag = readLe(chunk + 8, 2);
            wav.channels = readLe(chunk + 10, 2);
            wav.sampleRate = readLe(chunk + 12, 4);
            blockAlign = readLe(chunk + 20, 2);
            wav.bitsPerSample = readLe(chunk + 22, 2);
            if (formatTag == 0xFFFE) {
                // WAVE_FORMAT_EXTENSIBLE: the real tag opens the sub-format GUID.
                if (size < 40) {
                    fail(path + ": truncated extensible format chunk");
                }
                formatTag = readLe(chunk + 8 + 24, 2);
            }
            haveFormat = true;
        } else if (std::memcmp(chunk, "data", 4) == 0) {
            // A writer that did not finish may leave the size too large.
            const std::size_t n = std::min(size, available);
            wav.data.assign(bytes.begin() + static_cast<std::ptrdiff_t>(body),
                            bytes.begin() + static_cast<std::ptrdiff_t>(body + n));
            haveData = true;
        }
        pos = body + size + (size & 1);  // chunks are padded to even length
    }
    if (!haveFormat || !haveData) {
        fail(path + ": missing format or data chunk");
    }

    const unsigned bits = wav.bitsPerSample;
    if (formatTag == 3 && (bits == 32 || bits == 64)) {
        wav.isFloat = true;
    } else if (formatTag == 1 && (bits == 16 || bits == 24 || bits == 32)) {
        wav.isFloat = false;
    } else {
        fail(path + ": unsupported encoding (tag " + std::to_string(formatTag) + ", " +
             std::to_string(bits) + " bits)");
    }
    if (wav.channels == 0 || blockAlign != wav.channels * (bits / 8)) {
        fail(path + ": inconsistent channel count or block alignment");
    }

    const std::size_t frames = wav.data.size() / blockAlign;
    wav.samples.assign(wav.channels, std::vector<double>(frames));
    for (std::size_t f = 0; f < frames; ++f) {
        for (unsigned c = 0; c < wav.channels; ++c) {
            const unsigned char* p = wav.data.data() + f * blockAlign + c * (bits / 8);
            wav.samples[c][f] = decodeSample(p, bits, wav.isFloat);
        }
    }
    return wav;
}

// Channel selection: a list of channel indices of one file.
std::vector<unsigned> selectChannels(const WavFile& wav, const std::string& which) {
    std::vector<unsigned> result;
    if (which == "all") {
        for (unsigned c = 0; c < wav.channels; ++c) {
            result.push_back(c);
        }
        return result;
    }
    char* end = nullptr;
    const unsigned long c = std::strtoul(which.c_str(), &end, 10);
    if (end == which.c_str() || *end != '\0' || c >= wav.channels) {
        fail(wav.path + ": no channel " + which);
    }
    result.push_back(static_cast<unsigned>(c));
    return result;
}

double parseNumber(const char* text) {
    char* end = nullptr;
    const double v = std::strtod(text, &end);
    if (end == text || *end != '\0') {
        fail(std::string("not a number: ") + text);
    }
    return v;
}

// Pairs of channels to compare between two files, with a length check.
struct ChannelPairs {
    std::vector<std::pair<unsigned, unsigned>> pairs;
};

std::optional<ChannelPairs> pairChannels(const WavFile& a, const std::string& chA,
                                         const WavFile& b, const std::string& chB) {
    const auto ca = selectChannels(a, chA);
    const auto cb = selectChannels(b, chB);
    if (ca.size() != cb.size()) {
        fail("channel selections of different size");
    }
    if (a.frames() != b.frames()) {
        std::printf("length differs: %zu vs %zu frames\n", a.frames(), b.frames());
        return std::nullopt;
    }
    ChannelPairs result;
    for (std::size_t i = 0; i < ca.size(); ++i) {
        result.pairs.emplace_back(ca[i], cb[i]);
    }
    return result;
}

int commandSound(const WavFile& wav) {
    bool ok = wav.frames() > 0;
    for (unsigned c = 0; c < wav.channels; ++c) {
        const auto& x = wav.samples[c];
        std::size_t nonFinite = 0;
        double peak = 0.0;
        double sumSquares = 0.0;
        for (const double v : x) {
            if (!std::isfinite(v)) {
                ++nonFinite;
                continue;
            }
            peak = std::max(peak, std::fabs(v));
            sumSquares += v * v;
        }
        std::size_t atPeak = 0;
        std::set<double> distinct;
        for (const double v : x) {
            if (std::isfinite(v) && std::fabs(v) == peak) {
                ++atPeak;
            }
            if (distinct.size() < 64) {
                distinct.insert(v);
            }
        }
        const double rms = x.empty() ? 0.0 : std::sqrt(sumSquares / static_cast<double>(x.size()));
        const double atPeakShare = x.empty() ? 0.0 : static_cast<double>(atPeak) / static_cast<double>(x.size());
        const bool channelOk = nonFinite == 0 && peak >= 1e-3 && distinct.size() >= 64 &&
                               atPeakShare <= 0.005;
        std::printf("%s ch%u: frames %zu, non-finite %zu, peak %.6g, rms %.6g, "
                    "at peak %.3g%%, distinct values %s%zu: %s\n",
                    wav.path.c_str(), c, x.size(), nonFinite, peak, rms, 100.0 * atPeakShare,
                    distinct.size() >= 64 ? ">=" : "", distinct.size(), channelOk ? "ok" : "FAIL");
        ok = ok && channelOk;
    }
    return ok ? 0 : 1;
}

int commandQuiet(const WavFile& wav, const std::string& ch, double limit) {
    bool ok = true;
    for (const unsigned c : selectChannels(wav, ch)) {
        double peak = 0.0;
        bool finite = true;
        for (const double v : wav.samples[c]) {
            finite = finite && std::isfinite(v);
            peak = std::max(peak, std::fabs(v));
        }
        const bool channelOk = finite && peak <= limit;
        std::printf("%s ch%u: peak %.6g, limit %.6g: %s\n", wav.path.c_str(), c, peak, limit,
                    channelOk ? "ok" : "FAIL");
        ok = ok && channelOk;
    }
    return ok ? 0 : 1;
}

struct Deviation {
    double worst = 0.0;  // largest |b - factor * a|; NaN counts as infinite
    std::size_t frame = 0;  // where it is
};

// Over the paired channels, frames first .. last - 1.
Deviation maxDeviation(const WavFile& a, const WavFile& b, const ChannelPairs& pairs, double factor,
                       std::size_t first, std::size_t last) {
    Deviation result;
    for (const auto& [ca, cb] : pairs.pairs) {
        for (std::size_t f = first; f < std::min(last, a.frames()); ++f) {
            double d = std::fabs(b.samples[cb][f] - factor * a.samples[ca][f]);
            d = std::isnan(d) ? INFINITY : d;
            if (d > result.worst) {
                result = {d, f};
            }
        }
    }
    return result;
}

int commandScaled(const WavFile& a, const std::string& chA, const WavFile& b,
                  const std::string& chB, double factor, double tol, double fromSeconds = 0.0,
                  double toSeconds = INFINITY) {
    const auto pairs = pairChannels(a, chA, b, chB);
    if (!pairs) {
        return 1;
    }
    if (!(fromSeconds >= 0.0 && toSeconds > fromSeconds)) {
        fail("FROM_SECONDS must not be negative, TO_SECONDS must come after it");
    }
    const auto first = static_cast<std::size_t>(std::ceil(fromSeconds * a.sampleRate));
    const double lastFrame = std::ceil(toSeconds * a.sampleRate);
    const std::size_t last = lastFrame < static_cast<double>(a.frames()) ? static_cast<std::size_t>(lastFrame) : a.frames();
    const Deviation deviation = maxDeviation(a, b, *pairs, factor, first, last);
    const bool ok = deviation.worst <= tol;
    std::printf("%s[%s] x %.9g vs %s[%s] frames %zu to %zu: max deviation %.6g (%.1f dBFS) at frame %zu, "
                "tolerance %.6g: %s\n",
                a.path.c_str(), chA.c_str(), factor, b.path.c_str(), chB.c_str(), first, last, deviation.worst,
                20.0 * std::log10(deviation.worst), deviation.frame, tol, ok ? "ok" : "FAIL");
    return ok ? 0 : 1;
}

int commandDiverge(const WavFile& a, const std::string& chA, const WavFile& b, const std::string& chB,
                   double tol, double fromSeconds)
{
    const auto pairs = pairChannels(a, chA, b, chB);
    if (!pairs) {
        return 1;
    }
    if (!(fromSeconds >= 0.0)) {
        fail("FROM_SECONDS must not be negative");
    }
    const auto first = static_cast<std::size_t>(std::ceil(fromSeconds * a.sampleRate));
    for (std::size_t f = first; f < a.frames(); ++f) {
        for (const auto& [ca, cb] : pairs->pairs) {
            const double d = std::fabs(b.samples[cb][f] - a.samples[ca][f]);
            if (!(d <= tol)) {
                std::printf("%s[%s] vs %s[%s]: first deviation beyond %.6g from frame %zu at frame %zu "
                            "(%.6f s): %.6g\n",
                            a.path.c_str(), chA.c_str(), b.path.c_str(), chB.c_str(), tol, first, f,
                            static_cast<double>(f) / a.sampleRate, d);
                return 0;
            }
        }
    }
    std::printf("%s[%s] vs %s[%s]: within %.6g from frame %zu to the end: FAIL\n", a.path.c_str(), chA.c_str(),
                b.path.c_str(), chB.c_str(), tol, first);
    return 1;
}

int commandDiffer(const WavFile& a, const std::string& chA, const WavFile& b,
                  const std::string& chB, double minDb) {
    const auto pairs = pairChannels(a, chA, b, chB);
    if (!pairs) {
        return 1;
    }
    double signal = 0.0;
    double difference = 0.0;
    for (const auto& [ca, cb] : pairs->pairs) {
        for (std::size_t f = 0; f < a.frames(); ++f) {
            const double x = a.samples[ca][f];
            const double d = b.samples[cb][f] - x;
            signal += x * x;
            difference += d * d;
        }
    }
    const double db = 10.0 * std::log10(difference / signal);
    const bool ok = std::isfinite(signal) && signal > 0.0 && db >= minDb;
    std::printf("%s[%s] vs %s[%s]: difference %.2f dB relative to the first, minimum %.2f dB: %s\n",
                a.path.c_str(), chA.c_str(), b.path.c_str(), chB.c_str(), db, minDb,
                ok ? "ok" : "FAIL");
    return ok ? 0 : 1;
}

int commandIdentical(const WavFile& a, const WavFile& b) {
    const bool sameFormat = a.channels == b.channels && a.sampleRate == b.sampleRate &&
                            a.bitsPerSample == b.bitsPerSample && a.isFloat == b.isFloat;
    const bool ok = sameFormat && !a.data.empty() && a.data == b.data;
    std::printf("%s vs %s: format %s, sample data %zu vs %zu bytes, %s: %s\n", a.path.c_str(),
                b.path.c_str(), sameFormat ? "same" : "differs", a.data.size(), b.data.size(),
                a.data == b.data ? "identical" : "different", ok ? "ok" : "FAIL");
    return ok ? 0 : 1;
}

std::vector<std::string> splitList(const std::string& list) {
    std::vector<std::string> items;
    std::size_t start = 0;
    while (start <= list.size()) {
        const std::size_t comma = std::min(list.find(',', start), list.size());
        items.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return items;
}

// Largest |x[n] - x[n-1]| for n in [from, to); NaN counts as infinite.
double largestStep(const std::vector<double>& x, std::size_t from, std::size_t to) {
    double step = 0.0;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, x.size()); ++n) {
        const double d = std::fabs(x[n] - x[n - 1]);
        step = std::max(step, std::isnan(d) ? INFINITY : d);
    }
    return step;
}

int commandSteps(const WavFile& wav, const std::string& refList, const std::string& timeList) {
    std::vector<WavFile> refs;
    for (const std::string& path : splitList(refList)) {
        refs.push_back(readWav(path));
        if (refs.back().frames() != wav.frames() || refs.back().channels != wav.channels) {
            fail(path + ": not the length and channels of " + wav.path);
        }
    }
    bool ok = true;
    for (const std::string& time : splitList(timeList)) {
        const double at = parseNumber(time.c_str()) * wav.sampleRate;
        if (!(at >= 0.0 && at < static_cast<double>(wav.frames()))) {
            fail("time " + time + " outside " + wav.path);
        }
        const auto from = static_cast<std::size_t>(std::max(0.0, at - 0.010 * wav.sampleRate));
        const auto to = static_cast<std::size_t>(at + 0.040 * wav.sampleRate);
        for (unsigned c = 0; c < wav.channels; ++c) {
            double reference = 0.0;
            for (const WavFile& ref : refs) {
                reference = std::max(reference, largestStep(ref.samples[c], from, to));
            }
            const double step = largestStep(wav.samples[c], from, to);
            const bool stepOk = step <= 1.25 * reference;
            std::printf("%s ch%u at %s s: largest step %.6g, references' %.6g, ratio %.3f: %s\n",
                        wav.path.c_str(), c, time.c_str(), step, reference, step / reference,
                        stepOk ? "ok" : "FAIL");
            ok = ok && stepOk;
        }
    }
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
    const std::vector<std::string> args(argv + 1, argv + argc);
    const std::string command = args.empty() ? "" : args[0];
    if (command == "sound" && args.size() == 2) {
        return commandSound(readWav(args[1]));
    }
    if (command == "quiet" && args.size() == 4) {
        return commandQuiet(readWav(args[1]), args[2], parseNumber(argv[4]));
    }
    if (command == "same" && args.size() >= 6 && args.size() <= 8) {
        return commandScaled(readWav(args[1]), args[2], readWav(args[3]), args[4], 1.0,
                             parseNumber(argv[6]), args.size() >= 7 ? parseNumber(argv[7]) : 0.0,
                             args.size() == 8 ? parseNumber(argv[8]) : INFINITY);
    }
    if (command == "scaled" && args.size() == 7) {
        return commandScaled(readWav(args[1]), args[2], readWav(args[3]), args[4],
                             parseNumber(argv[6]), parseNumber(argv[7]));
    }
    if (command == "differ" && args.size() == 6) {
        return commandDiffer(readWav(args[1]), args[2], readWav(args[3]), args[4],
                             parseNumber(argv[6]));
    }
    if (command == "diverge" && (args.size() == 6 || args.size() == 7)) {
        return commandDiverge(readWav(args[1]), args[2], readWav(args[3]), args[4], parseNumber(argv[6]),
                              args.size() == 7 ? parseNumber(argv[7]) : 0.0);
    }
    if (command == "identical" && args.size() == 3) {
        return commandIdentical(readWav(args[1]), readWav(args[2]));
    }
    if (command == "steps" && args.size() == 4) {
        return commandSteps(readWav(args[1]), args[2], args[3]);
    }
    std::fprintf(stderr,
                 "usage: WavCheck sound FILE | quiet FILE CH LIMIT |\n"
                 "       same A CH_A B CH_B TOL [FROM_SECONDS [TO_SECONDS]] | differ A CH_A B CH_B MIN_DB |\n"
                 "       scaled A CH_A B CH_B FACTOR TOL | diverge A CH_A B CH_B TOL [FROM_SECONDS] |\n"
                 "       identical A B |\n"
                 "       steps FILE REF[,REF...] SECONDS[,SECONDS...]\n");
    return 2;
}
