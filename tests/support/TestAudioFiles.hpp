#pragma once

// Audio files the impulse-response tests make for themselves: the impulse
// responses of the built-in voicings, and files damaged on purpose.

#include <sndfile.h>
#include <stdlib.h>

#include <cstddef>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <vector>

#include "cabinet/CabinetVoicing.hpp"

namespace velmorra::test {

// A fresh folder under the system's temporary folder, removed with everything
// in it when the object goes.
class TemporaryFolder {
public:
    TemporaryFolder()
    {
        std::string pattern = (std::filesystem::temp_directory_path() / "velmorra-ir-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) {
            throw std::runtime_error("mkdtemp failed");
        }
        path_ = pattern;
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;

    std::string operator/(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

// The first `frames` samples of the voicing's cascade's response to a unit
// impulse at `rate` (output gain included, output scale not).
inline std::vector<float> voicingImpulseResponse(std::size_t voicingIndex, float rate, std::size_t frames)
{
    BiquadCascade cascade;
    designVoicing(cabinetVoicings[voicingIndex], rate, cascade);
    std::vector<float> h(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        h[i] = cascade.process(i == 0 ? 1.0f : 0.0f);
    }
    return h;
}

// Writes channels of equal length with libsndfile; `format` as SF_INFO has it,
// e.g. SF_FORMAT_WAV | SF_FORMAT_FLOAT.
inline void writeAudioFile(const std::string& path, const std::vector<std::vector<float>>& channels, int rate,
                           int format)
{
    SF_INFO info{};
    info.samplerate = rate;
    info.channels = static_cast<int>(channels.size());
    info.format = format;
    SNDFILE* file = sf_open(path.c_str(), SFM_WRITE, &info);
    if (file == nullptr) {
        throw std::runtime_error("cannot write " + path + ": " + sf_strerror(nullptr));
    }
    const std::size_t frames = channels.empty() ? 0 : channels[0].size();
    std::vector<float> interleaved(frames * channels.size());
    for (std::size_t i = 0; i < frames; ++i) {
        for (std::size_t c = 0; c < channels.size(); ++c) {
            interleaved[i * channels.size() + c] = channels[c][i];
        }
    }
    sf_writef_float(file, interleaved.data(), static_cast<sf_count_t>(frames));
    sf_close(file);
}

inline std::vector<char> fileBytes(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::vector<char>& bytes)
{
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

}  // namespace velmorra::test
