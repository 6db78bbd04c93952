#include "cabinet/ImpulseResponseFile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "TestAudioFiles.hpp"
#include "cabinet/BandLevel.hpp"
#include "cabinet/ImpulseResponseCabinet.hpp"
#include "tools/PluckedPhrase.hpp"

namespace velmorra::test {
namespace {

constexpr double hostRate = 48000.0;

struct FileFormat {
    const char* name;
    int format;
};
constexpr FileFormat wavFloat{"wav-float", SF_FORMAT_WAV | SF_FORMAT_FLOAT};
constexpr FileFormat wav16{"wav-16", SF_FORMAT_WAV | SF_FORMAT_PCM_16};
constexpr FileFormat flac24{"flac-24", SF_FORMAT_FLAC | SF_FORMAT_PCM_24};
constexpr FileFormat aiff32{"aiff-32", SF_FORMAT_AIFF | SF_FORMAT_PCM_32};

double energy(const std::vector<float>& v)
{
    double sum = 0.0;
    for (float x : v) {
        sum += static_cast<double>(x) * x;
    }
    return sum;
}

// How far `got` is from `reference`: the error's energy over the reference's, in dB.
double errorDb(const std::vector<float>& got, const std::vector<float>& reference)
{
    std::vector<float> error(got.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        error[i] = got[i] - reference[i];
    }
    return 10.0 * std::log10(energy(error) / energy(reference));
}

// A driven guitar phrase at 48 kHz through voicing A's cascade and through the
// loaded response: the cabinets of the amp's speaker voltage, compared.
double errorAgainstVoicingA(const ImpulseResponse& response)
{
    const std::vector<float> phrase = pluckedPhrase(96000, 48000.0f, hardPhrasePeak, 1);
    BiquadCascade voicingA;
    designVoicing(cabinetVoicings[0], 48000.0f, voicingA);
    std::vector<float> reference(phrase.size());
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        reference[i] = voicingA.process(phrase[i]);
    }
    ImpulseResponseCabinet cabinet(response);
    std::vector<float> got(phrase.size());
    cabinet.process(0, phrase.data(), got.data(), phrase.size());
    return errorDb(got, reference);
}

// Each built-in voicing's impulse response, half a second of it, written at
// 44.1, 48 and 96 kHz as float WAV and 24-bit FLAC, read for a 48 kHz host:
// one channel, band level matched to voicing A at 48 kHz, and voicing A's own
// response plays a driven phrase like voicing A. Measured: normalisation
// -0.0001 dB (48 kHz), +0.009 dB (44.1 kHz), -0.027 dB (96 kHz); error energy
// -70.2, -52.9 and -41.3 dB. At 48 kHz that is the recursive cascade's own
// rounding in single precision (a double-precision direct convolution with its
// response is as far from it); at the other rates it is mostly the difference
// between the bilinear designs at the file's rate and at 48 kHz near the top
// of the band. Voicing B's response needs -0.21 dB.
TEST(ImpulseResponseFile, VoicingResponsesAtEveryRateAndFormat)
{
    struct Case {
        std::size_t voicing;
        int rate;
        FileFormat format;
        double gainDb;  // the normalisation, within gainTolerance
        double gainTolerance;
        double maxErrorDb;  // voicing A's response against voicing A
    };
    const std::vector<Case> cases{
        {0, 48000, wavFloat, 0.0, 0.01, -65.0},  {0, 48000, flac24, 0.0, 0.01, -65.0},
        {0, 44100, wavFloat, 0.0, 0.05, -50.0},  {0, 44100, flac24, 0.0, 0.05, -50.0},
        {0, 96000, wavFloat, 0.0, 0.05, -38.0},  {0, 96000, flac24, 0.0, 0.05, -38.0},
        {1, 48000, wavFloat, -0.21, 0.05, 0.0},  {1, 44100, flac24, -0.21, 0.05, 0.0},
        {1, 96000, wavFloat, -0.21, 0.05, 0.0},
    };
    const TemporaryFolder folder;
    const double voicingALevel = voicingBandLevelDb(0, 48000.0f);
    for (const Case& c : cases) {
        const std::string path = folder / ("voicing" + std::to_string(c.voicing) + "-" + std::to_string(c.rate) +
                                           "." + c.format.name);
        writeAudioFile(path, {voicingImpulseResponse(c.voicing, static_cast<float>(c.rate), c.rate / 2)}, c.rate,
                       c.format.format);
        const ImpulseResponseRead read = readImpulseResponseFile(path, hostRate);
        SCOPED_TRACE(path + ": " + read.message);
        ASSERT_TRUE(read.response.has_value());
        const ImpulseResponse& response = *read.response;
        EXPECT_EQ(response.channels.size(), 1u);
        EXPECT_EQ(response.sampleRate, 48000.0f);
        EXPECT_FALSE(read.cut);
        EXPECT_NEAR(bandLevelDb(response.channels[0], 48000.0f), voicingALevel, 0.001);
        EXPECT_NEAR(read.gainDb, c.gainDb, c.gainTolerance);
        if (c.voicing == 0) {
            EXPECT_LT(errorAgainstVoicingA(response), c.maxErrorDb);
        }
    }
}

// A stereo file: left and right keep their own taps and their balance; the
// pair together is matched to voicing A.
TEST(ImpulseResponseFile, StereoKeepsItsChannelsAndBalance)
{
    const TemporaryFolder folder;
    const std::string path = folder / "stereo.wav";
    const std::vector<float> left = voicingImpulseResponse(0, 48000.0f, 24000);
    const std::vector<float> right = voicingImpulseResponse(1, 48000.0f, 24000);
    writeAudioFile(path, {left, right}, 48000, wavFloat.format);
    const ImpulseResponseRead read = readImpulseResponseFile(path, hostRate);
    ASSERT_TRUE(read.response.has_value()) << read.message;
    const ImpulseResponse& response = *read.response;
    ASSERT_EQ(response.channels.size(), 2u);
    EXPECT_NE(read.message.find("stereo"), std::string::npos) << read.message;
    const double leftDb = bandLevelDb(response.channels[0], 48000.0f);
    const double rightDb = bandLevelDb(response.channels[1], 48000.0f);
    EXPECT_NEAR(rightDb - leftDb, voicingBandLevelDb(1, 48000.0f) - voicingBandLevelDb(0, 48000.0f), 0.001);
    const double meanPower = (std::pow(10.0, leftDb / 10.0) + std::pow(10.0, rightDb / 10.0)) / 2.0;
    EXPECT_NEAR(10.0 * std::log10(meanPower), voicingBandLevelDb(0, 48000.0f), 0.001);
    // The same gain on both: the taps keep their ratio.
    const double gain = std::pow(10.0, read.gainDb / 20.0);
    EXPECT_NEAR(response.channels[0][10], left[10] * gain, 1e-6);
    EXPECT_NEAR(response.channels[1][10], right[10] * gain, 1e-6);
}

// Longer than a second: cut to a second, the last 10 ms faded to nothing, the
// rest untouched but for the gain. 0.9 s is read whole.
TEST(ImpulseResponseFile, LongResponsesAreCutWithAFade)
{
    const TemporaryFolder folder;
    std::vector<float> ring(120000);
    for (std::size_t i = 0; i < ring.size(); ++i) {
        ring[i] = static_cast<float>(std::sin(0.05 * static_cast<double>(i)) * std::exp(-1e-5 * static_cast<double>(i)));
    }
    const std::string longPath = folder / "long.wav";
    writeAudioFile(longPath, {ring}, 48000, wavFloat.format);
    const ImpulseResponseRead read = readImpulseResponseFile(longPath, hostRate);
    ASSERT_TRUE(read.response.has_value()) << read.message;
    EXPECT_TRUE(read.cut);
    EXPECT_NE(read.message.find("cut from 2.50 s to 1 s"), std::string::npos) << read.message;
    const std::vector<float>& taps = read.response->channels[0];
    EXPECT_LE(taps.size(), 48000u);
    EXPECT_GE(taps.size(), 47990u);
    const double gain = std::pow(10.0, read.gainDb / 20.0);
    for (std::size_t i = 0; i < 48000 - 480; i += 97) {
        ASSERT_NEAR(taps[i], ring[i] * gain, 1e-5 * gain) << i;
    }
    // The fade: a raised cosine over the last 480 taps.
    for (std::size_t i : {48000 - 480, 48000 - 240, 48000 - 48}) {
        const double w = 0.5 * (1.0 + std::cos(3.141592653589793 * static_cast<double>(i - (48000 - 480) + 1) / 480.0));
        EXPECT_NEAR(taps[i], ring[i] * gain * w, 1e-5 * gain) << i;
    }

    const std::string shortPath = folder / "short.wav";
    writeAudioFile(shortPath, {std::vector<float>(ring.begin(), ring.begin() + 43200)}, 48000, wavFloat.format);
    const ImpulseResponseRead whole = readImpulseResponseFile(shortPath, hostRate);
    ASSERT_TRUE(whole.response.has_value()) << whole.message;
    EXPECT_FALSE(whole.cut);
    EXPECT_EQ(whole.response->length(), 43200u);
}

// The bytes of a file read in memory give the same response as the file.
TEST(ImpulseResponseFile, BytesReadLikeTheFile)
{
    const TemporaryFolder folder;
    for (const FileFormat& format : {wav16, flac24, aiff32}) {
        const std::string path = folder / (std::string("response.") + format.name);
        writeAudioFile(path, {voicingImpulseResponse(1, 44100.0f, 8000), voicingImpulseResponse(0, 44100.0f, 8000)},
                       44100, format.format);
        const std::vector<char> bytes = fileBytes(path);
        const ImpulseResponseRead fromFile = readImpulseResponseFile(path, hostRate);
        const ImpulseResponseRead fromBytes =
            readImpulseResponseBytes(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), hostRate);
        ASSERT_TRUE(fromFile.response.has_value()) << fromFile.message;
        EXPECT_EQ(fromBytes.response, fromFile.response) << format.name;
        EXPECT_EQ(fromBytes.gainDb, fromFile.gainDb) << format.name;
    }
}

// A canonical 44-byte WAV header for 16-bit PCM, with whatever the fields say.
std::vector<char> wavHeader(std::uint32_t rate, std::uint16_t channels, std::uint32_t dataBytes)
{
    std::vector<char> h(44);
    auto put32 = [&h](std::size_t at, std::uint32_t v) { std::memcpy(&h[at], &v, 4); };
    auto put16 = [&h](std::size_t at, std::uint16_t v) { std::memcpy(&h[at], &v, 2); };
    std::memcpy(&h[0], "RIFF", 4);
    put32(4, 36 + dataBytes);
    std::memcpy(&h[8], "WAVEfmt ", 8);
    put32(16, 16);
    put16(20, 1);
    put16(22, channels);
    put32(24, rate);
    put32(28, rate * channels * 2);
    put16(32, static_cast<std::uint16_t>(channels * 2));
    put16(34, 16);
    std::memcpy(&h[36], "data", 4);
    put32(40, dataBytes);
    return h;
}

std::vector<char> withPcm16Frames(std::vector<char> header, std::size_t samples)
{
    for (std::size_t i = 0; i < samples; ++i) {
        const auto v = static_cast<std::int16_t>(i == 0 ? 20000 : (i * 7919) % 2000);
        header.push_back(static_cast<char>(v & 0xff));
        header.push_back(static_cast<char>((v >> 8) & 0xff));
    }
    return header;
}

// Every kind of file that must not become a cabinet: no response, and a message
// that names the file and says what is wrong with it. None may block: a pipe
// nobody writes to, opened for reading, would wait for ever.
TEST(ImpulseResponseFile, BadFilesAreRefusedWithAReason)
{
    const TemporaryFolder folder;
    struct Case {
        std::string name;
        std::string path;
        std::string reason;
    };
    std::vector<Case> cases;
    auto add = [&](const std::string& name, const std::string& reason) {
        cases.push_back({name, folder / name, reason});
        return cases.back().path;
    };
    const std::vector<float> voicing = voicingImpulseResponse(0, 48000.0f, 4800);

    add("missing.wav", "no such file");
    std::filesystem::create_directory(add("folder.wav", "a folder, not a file"));
    writeBytes(add("empty.wav", "empty"), {});
    writeBytes(add("text.wav", "not an audio file"), {'n', 'o', 't', ' ', 'a', 'u', 'd', 'i', 'o', '\n'});
    writeAudioFile(add("no-frames.wav", "no audio frames"), {std::vector<float>{}}, 48000, wavFloat.format);
    {
        std::vector<float> bad = voicing;
        bad[100] = std::numeric_limits<float>::quiet_NaN();
        writeAudioFile(add("nan.wav", "sample 100 of channel 1 is not a finite number"), {bad}, 48000,
                       wavFloat.format);
        bad[100] = 0.0f;
        bad[4000] = -std::numeric_limits<float>::infinity();
        writeAudioFile(add("infinity.wav", "sample 4000 of channel 2 is not a finite number"), {voicing, bad}, 48000,
                       wavFloat.format);
    }
    writeBytes(add("rate-3-hz.wav", "a sample rate of 3 Hz"), withPcm16Frames(wavHeader(3, 1, 2000), 1000));
    writeBytes(add("rate-10-mhz.wav", "a sample rate of 10000000 Hz"),
               withPcm16Frames(wavHeader(10000000, 1, 2000), 1000));
    writeAudioFile(add("four-channels.wav", "4 channels; mono or stereo files only"),
                   {voicing, voicing, voicing, voicing}, 48000, wav16.format);
    writeAudioFile(add("twelve-seconds.wav", "12.0 s long, far more than a cabinet rings"),
                   {std::vector<float>(96000, 0.1f)}, 8000, wav16.format);
    writeAudioFile(add("silent.wav", "silent"), {std::vector<float>(4800, 0.0f)}, 48000, wav16.format);
    {
        std::vector<float> faint(4800, 0.0f);
        faint[0] = 1e-6f;
        writeAudioFile(add("faint.wav", "almost silent between 500 Hz and 2 kHz"), {faint}, 48000, wavFloat.format);
    }
    {
        // A FLAC file cut off part way: its frames cannot all be decoded.
        const std::string whole = folder / "whole.flac";
        writeAudioFile(whole, {voicingImpulseResponse(0, 48000.0f, 40000)}, 48000, flac24.format);
        std::vector<char> bytes = fileBytes(whole);
        bytes.resize(bytes.size() / 2);
        writeBytes(add("truncated.flac", "truncated or damaged"), bytes);
    }
    for (const FileFormat& format : {wav16, aiff32}) {
        // WAV and AIFF cut off part way: libsndfile would read what is left.
        const std::string whole = folder / (std::string("whole.") + format.name);
        writeAudioFile(whole, {voicing}, 48000, format.format);
        std::vector<char> bytes = fileBytes(whole);
        bytes.resize(bytes.size() / 2);
        writeBytes(add(std::string("truncated.") + format.name, "truncated: its header promises more"), bytes);
    }
    ASSERT_EQ(::mkfifo(add("fifo.wav", "a pipe (FIFO), not a file").c_str(), 0600), 0);
    std::filesystem::create_symlink(folder / "fifo.wav", add("link-to-fifo.wav", "a pipe (FIFO), not a file"));
    cases.push_back({"/dev/zero", "/dev/zero", "a device, not a file"});

    for (const Case& c : cases) {
        const ImpulseResponseRead read = readImpulseResponseFile(c.path, hostRate);
        EXPECT_FALSE(read.response.has_value()) << c.name;
        EXPECT_NE(read.message.find("\"" + c.path + "\""), std::string::npos) << c.name << ": " << read.message;
        EXPECT_NE(read.message.find(c.reason), std::string::npos) << c.name << ": " << read.message;
        EXPECT_NE(read.message.find("not loaded"), std::string::npos) << c.name << ": " << read.message;
    }
}

// The host's rate is checked as well.
TEST(ImpulseResponseFile, RefusesAnAbsurdHostRate)
{
    const TemporaryFolder folder;
    const std::string path = folder / "voicing.wav";
    writeAudioFile(path, {voicingImpulseResponse(0, 48000.0f, 4800)}, 48000, wavFloat.format);
    for (double rate : {0.0, 100.0, 1e7, std::numeric_limits<double>::quiet_NaN()}) {
        const ImpulseResponseRead read = readImpulseResponseFile(path, rate);
        EXPECT_FALSE(read.response.has_value()) << rate;
        EXPECT_NE(read.message.find("the host's rate"), std::string::npos) << read.message;
    }
}

}  // namespace
}  // namespace velmorra::test
