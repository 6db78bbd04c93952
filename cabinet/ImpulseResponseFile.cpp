#include "cabinet/ImpulseResponseFile.hpp"

#include <fcntl.h>
#include <samplerate.h>
#include <sndfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>
#include <numbers>
#include <vector>

#include "cabinet/BandLevel.hpp"

namespace velmorra {

namespace {

using Limits = ImpulseResponseLimits;

std::string format(const char* pattern, double a, double b = 0.0, double c = 0.0)
{
    char text[160];
    std::snprintf(text, sizeof text, pattern, a, b, c);
    return text;
}

ImpulseResponseRead refused(ImpulseResponseRead read, const std::string& name, const std::string& why)
{
    read.response.reset();
    read.message = "impulse response " + name + ": " + why + "; not loaded";
    return read;
}

bool rateInRange(double rate)
{
    return rate >= Limits::minRate && rate <= Limits::maxRate;
}

// Interleaved frames to one vector per channel.
std::vector<std::vector<float>> deinterleave(const std::vector<float>& frames, std::size_t channels)
{
    std::vector<std::vector<float>> split(channels, std::vector<float>(frames.size() / channels));
    for (std::size_t i = 0; i < frames.size(); ++i) {
        split[i % channels][i / channels] = frames[i];
    }
    return split;
}

// Cut to `taps` with a raised-cosine fade over the last `fade` of them.
void cutWithFade(std::vector<float>& channel, std::size_t taps, std::size_t fade)
{
    channel.resize(taps);
    fade = std::min(fade, taps);
    for (std::size_t i = 0; i < fade; ++i) {
        const double w = 0.5 * (1.0 + std::cos(std::numbers::pi * static_cast<double>(i + 1) /
                                                 static_cast<double>(fade)));
        float& tap = channel[taps - fade + i];
        tap = static_cast<float>(tap * w);
    }
}

// libsndfile reads a WAV or AIFF file whose sound data ends before its header
// says as the shorter file it is, and says so only in its log, as a line such
// as "data : 80000 (should be 39978)". A header size of 2^31 - 1 or more is a
// streaming writer's placeholder for an unknown length, not a cut.
bool headerSaysLonger(SNDFILE* file)
{
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size() - 1));
    for (const char* line = log.data(); *line != '\0';) {
        long long declared = 0;
        long long actual = 0;
        char chunk[5] = {};
        if (std::sscanf(line, "%4s : %lld (should be %lld)", chunk, &declared, &actual) == 3 &&
            (std::strcmp(chunk, "data") == 0 || std::strcmp(chunk, "SSND") == 0) && actual < declared &&
            declared < 0x7fffffffLL) {
            return true;
        }
        const char* next = std::strchr(line, '\n');
        line = next == nullptr ? line + std::strlen(line) : next + 1;
    }
    return false;
}

// The file's frames, as far as they are wanted, to the response.
ImpulseResponseRead decode(SNDFILE* file, const SF_INFO& info, double hostRate, const std::string& name)
{
    ImpulseResponseRead read;
    read.fileChannels = info.channels;
    read.fileRate = info.samplerate;
    read.fileFrames = info.frames;
    if (!rateInRange(hostRate)) {
        return refused(read, name, format("the host's rate of %.0f Hz is outside 8 to 768 kHz", hostRate));
    }
    if (info.channels < 1 || info.channels > 2) {
        return refused(read, name, format("%.0f channels; mono or stereo files only", info.channels));
    }
    if (!rateInRange(info.samplerate)) {
        return refused(read, name, format("a sample rate of %.0f Hz, outside 8 to 768 kHz", info.samplerate));
    }
    if (headerSaysLonger(file)) {
        return refused(read, name, "truncated: its header promises more sound data than it holds");
    }
    if (info.frames <= 0) {
        return refused(read, name, "no audio frames");
    }
    const double fileRate = info.samplerate;
    const double fileSeconds = static_cast<double>(info.frames) / fileRate;
    if (fileSeconds > Limits::maxFileSeconds) {
        return refused(read, name,
                       format("%.1f s long, far more than a cabinet rings (at most %.0f s read, %.0f s used)",
                              fileSeconds, Limits::maxFileSeconds, Limits::maxSeconds));
    }

    // What the kept second needs, with room for the resampler's filter beyond it.
    const auto channels = static_cast<std::size_t>(info.channels);
    const auto wanted = static_cast<sf_count_t>(std::ceil((Limits::maxSeconds + 0.05) * fileRate));
    const sf_count_t toRead = std::min(info.frames, wanted);
    std::vector<float> frames(static_cast<std::size_t>(toRead) * channels);
    const sf_count_t got = sf_readf_float(file, frames.data(), toRead);
    if (got < toRead) {
        return refused(read, name,
                       format("truncated or damaged: %.0f of its %.0f frames could be read", static_cast<double>(
                                  std::max<sf_count_t>(got, 0)), static_cast<double>(toRead)));
    }
    for (std::size_t i = 0; i < frames.size(); ++i) {
        if (!std::isfinite(frames[i])) {
            return refused(read, name, format("sample %.0f of channel %.0f is not a finite number",
                                              static_cast<double>(i / channels), static_cast<double>(i % channels + 1)));
        }
    }
    if (std::all_of(frames.begin(), frames.end(), [](float x) { return x == 0.0f; })) {
        return refused(read, name, "silent");
    }

    // To the host's rate.
    if (fileRate != hostRate) {
        const double ratio = hostRate / fileRate;
        std::vector<float> resampled(static_cast<std::size_t>(std::ceil(static_cast<double>(toRead) * ratio) + 16) *
                                     channels);
        SRC_DATA data{};
        data.data_in = frames.data();
        data.input_frames = static_cast<long>(toRead);
        data.data_out = resampled.data();
        data.output_frames = static_cast<long>(resampled.size() / channels);
        data.src_ratio = ratio;
        data.end_of_input = 1;
        const int error = src_simple(&data, SRC_SINC_BEST_QUALITY, static_cast<int>(channels));
        if (error != 0) {
            return refused(read, name, std::string("resampling failed: ") + src_strerror(error));
        }
        // Taps are samples of the cabinet's response per sampling interval: at
        // a higher rate each stands for a shorter time, and the same cabinet
        // has proportionally smaller taps.
        resampled.resize(static_cast<std::size_t>(data.output_frames_gen) * channels);
        const auto scale = static_cast<float>(fileRate / hostRate);
        for (float& x : resampled) {
            x *= scale;
        }
        frames.swap(resampled);
    }
    std::vector<std::vector<float>> taps = deinterleave(frames, channels);

    // The length limit, then a tail of digital silence dropped: it would cost
    // convolution work for nothing. Silence is below 2^-24 of the peak, a
    // 24-bit file's last bit: a louder tail, however faint each tap, still adds
    // up at low frequencies, where the high-passes of a cabinet's response
    // rely on it.
    const auto maxTaps = static_cast<std::size_t>(Limits::maxSeconds * hostRate);
    const auto fadeTaps = static_cast<std::size_t>(std::lround(Limits::fadeSeconds * hostRate));
    if (taps[0].size() > maxTaps) {
        read.cut = true;
        for (std::vector<float>& channel : taps) {
            cutWithFade(channel, maxTaps, fadeTaps);
        }
    }
    float peak = 0.0f;
    for (const std::vector<float>& channel : taps) {
        for (float x : channel) {
            peak = std::max(peak, std::fabs(x));
        }
    }
    std::size_t length = 0;
    for (const std::vector<float>& channel : taps) {
        for (std::size_t i = channel.size(); i > length; --i) {
            if (std::fabs(channel[i - 1]) > peak * 0x1p-24f) {
                length = i;
                break;
            }
        }
    }
    for (std::vector<float>& channel : taps) {
        channel.resize(std::max<std::size_t>(length, 1));
    }

    // Loudness: the band level of voicing A at the host's rate, taken over both
    // channels together so that a stereo response keeps its balance.
    double power = 0.0;
    for (const std::vector<float>& channel : taps) {
        power += std::pow(10.0, bandLevelDb(channel, static_cast<float>(hostRate)) / 10.0);
    }
    const double levelDb = 10.0 * std::log10(power / static_cast<double>(channels));
    const double gainDb = voicingBandLevelDb(0, static_cast<float>(hostRate)) - levelDb;
    if (!std::isfinite(gainDb)) {
        return refused(read, name, "silent between 500 Hz and 2 kHz");
    }
    if (gainDb > Limits::maxGainDb) {
        return refused(read, name,
                       format("almost silent between 500 Hz and 2 kHz (%.0f dB below the built-in cabinet)", gainDb));
    }
    const auto gain = static_cast<float>(std::pow(10.0, gainDb / 20.0));
    for (std::vector<float>& channel : taps) {
        for (float& x : channel) {
            x *= gain;
        }
    }
    read.gainDb = gainDb;

    ImpulseResponse response;
    response.sampleRate = static_cast<float>(hostRate);
    response.channels = std::move(taps);
    read.message = "impulse response " + name + ": " + (channels == 1 ? "mono" : "stereo") +
                   format(", %.0f Hz, %.0f taps at %.0f Hz", fileRate, static_cast<double>(response.length()),
                          hostRate) +
                   format(", level %+.1f dB", gainDb) +
                   (read.cut ? format("; cut from %.2f s to %.0f s with a fade", fileSeconds, Limits::maxSeconds)
                             : std::string());
    read.response = std::move(response);
    return read;
}

// Opens with libsndfile, decodes, closes.
template <typename Open>
ImpulseResponseRead openAndDecode(Open open, double hostRate, const std::string& name)
{
    SF_INFO info{};
    SNDFILE* file = open(info);
    if (file == nullptr) {
        ImpulseResponseRead read;
        return refused(read, name, std::string("not an audio file libsndfile can read (") + sf_strerror(nullptr) + ")");
    }
    ImpulseResponseRead read;
    try {
        read = decode(file, info, hostRate, name);
    } catch (const std::bad_alloc&) {
        read = refused(read, name, "out of memory");
    }
    sf_close(file);
    return read;
}

// A file in memory for libsndfile's virtual I/O.
struct MemoryFile {
    const unsigned char* bytes = nullptr;
    sf_count_t size = 0;
    sf_count_t position = 0;
};

sf_count_t memoryLength(void* user)
{
    return static_cast<MemoryFile*>(user)->size;
}

sf_count_t memorySeek(sf_count_t offset, int whence, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    sf_count_t base = 0;
    if (whence == SEEK_CUR) {
        base = file->position;
    } else if (whence == SEEK_END) {
        base = file->size;
    } else if (whence != SEEK_SET) {
        return -1;
    }
    // Offsets from a damaged header can be anything: none that could overflow
    // or lead before the start; past the end reads nothing.
    if (offset < -file->size || offset > file->size || base + offset < 0) {
        return -1;
    }
    file->position = base + offset;
    return file->position;
}

sf_count_t memoryRead(void* destination, sf_count_t count, void* user)
{
    auto* file = static_cast<MemoryFile*>(user);
    const sf_count_t n = std::clamp<sf_count_t>(file->size - file->position, 0, std::max<sf_count_t>(count, 0));
    if (n > 0) {
        std::memcpy(destination, file->bytes + file->position, static_cast<std::size_t>(n));
        file->position += n;
    }
    return n;
}

sf_count_t memoryWrite(const void*, sf_count_t, void*)
{
    return 0;
}

sf_count_t memoryTell(void* user)
{
    return static_cast<MemoryFile*>(user)->position;
}

std::string quoted(const std::string& path)
{
    return "\"" + path + "\"";
}

}  // namespace

ImpulseResponseRead readImpulseResponseBytes(const unsigned char* bytes, std::size_t size, double hostRate)
{
    const std::string name = "(file contents)";
    if (size == 0) {
        return refused({}, name, "empty");
    }
    MemoryFile file{bytes, static_cast<sf_count_t>(size), 0};
    SF_VIRTUAL_IO io{memoryLength, memorySeek, memoryRead, memoryWrite, memoryTell};
    return openAndDecode([&](SF_INFO& info) { return sf_open_virtual(&io, SFM_READ, &info, &file); }, hostRate,
                         name);
}

ImpulseResponseRead readImpulseResponseFile(const std::string& path, double hostRate)
{
    const std::string name = quoted(path);
    // What the path names, before opening it: opening a pipe for reading waits
    // for a writer, and a device may never end.
    const auto kindRefusal = [&](const struct stat& status) -> std::string {
        if (S_ISDIR(status.st_mode)) {
            return "a folder, not a file";
        }
        if (S_ISFIFO(status.st_mode)) {
            return "a pipe (FIFO), not a file";
        }
        if (S_ISCHR(status.st_mode) || S_ISBLK(status.st_mode)) {
            return "a device, not a file";
        }
        if (!S_ISREG(status.st_mode)) {
            return "not a regular file";
        }
        if (status.st_size == 0) {
            return "empty";
        }
        return {};
    };
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0) {
        return refused({}, name, errno == ENOENT ? std::string("no such file") : std::strerror(errno));
    }
    if (std::string why = kindRefusal(status); !why.empty()) {
        return refused({}, name, why);
    }
    // Non-blocking, and checked again once open: the path may have been
    // replaced in between.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        return refused({}, name, std::strerror(errno));
    }
    ImpulseResponseRead read;
    if (::fstat(fd, &status) != 0) {
        read = refused({}, name, std::strerror(errno));
    } else if (std::string why = kindRefusal(status); !why.empty()) {
        read = refused({}, name, why);
    } else {
        read = openAndDecode([&](SF_INFO& info) { return sf_open_fd(fd, SFM_READ, &info, SF_FALSE); }, hostRate,
                             name);
    }
    ::close(fd);
    return read;
}

}  // namespace velmorra
