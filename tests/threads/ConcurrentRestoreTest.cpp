// States restored while the instance plays, as a pedalboard host loads presets
// on its own thread: one thread restores states naming two files in turn while
// another runs blocks of the impulse-response cabinet with the worker between
// them. Nothing the audio thread holds is freed under it (ThreadSanitizer and
// AddressSanitizer builds see any race or use after free), and once the
// restores stop the instance plays the last file as an instance that had it
// from the start does.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cmath>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "TestAudioFiles.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t block = 128;
constexpr std::size_t phraseFrames = 48000;  // played round and round

struct Phrase {
    std::vector<float> left = pluckedPhrase(phraseFrames, static_cast<float>(rate), 0.8f, 21);
    std::vector<float> right = pluckedPhrase(phraseFrames, static_cast<float>(rate), 0.2f, 22);
};

// The cabinet "impulse response" playing the file `initial` restores, from
// activation on.
class PlayingHost {
public:
    PlayingHost(const Phrase& phrase, const std::string& initial) : phrase_(phrase)
    {
        host.cabinet = 3.0f;
        host.restore(host.services.stateNaming(initial));
        host.activate();
    }

    // The phrase's next `blocks` blocks; the output of the last `keep` frames
    // is left in outL/outR.
    void play(std::size_t blocks, std::size_t keep = 0)
    {
        outL.clear();
        outR.clear();
        for (std::size_t b = 0; b < blocks; ++b, position_ = (position_ + block) % phraseFrames) {
            host.runBlock(phrase_.left.data() + position_, phrase_.right.data() + position_, block, outL, outR);
        }
        outL.erase(outL.begin(), outL.end() - static_cast<std::ptrdiff_t>(std::min(keep, outL.size())));
        outR.erase(outR.begin(), outR.end() - static_cast<std::ptrdiff_t>(std::min(keep, outR.size())));
    }

    TestHost host{rate, block};
    std::vector<float> outL, outR;

private:
    const Phrase& phrase_;
    std::size_t position_ = 0;
};

float largestDifference(const PlayingHost& a, const PlayingHost& b)
{
    float apart = 0.0f;
    for (std::size_t n = 0; n < a.outL.size(); ++n) {
        apart = std::max({apart, std::fabs(a.outL[n] - b.outL[n]), std::fabs(a.outR[n] - b.outR[n])});
    }
    return apart;
}

TEST(ConcurrentRestore, StatesRestoredWhilePlayingSettleOnTheLastFile)
{
    TemporaryFolder folder;
    const std::array<std::string, 2> files{folder / "a.wav", folder / "b.wav"};
    for (std::size_t f = 0; f < files.size(); ++f) {
        writeAudioFile(files[f], {voicingImpulseResponse(f, static_cast<float>(rate), 2048)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    const Phrase phrase;
    PlayingHost playing(phrase, files[0]);
    const std::array<SavedState, 2> states{playing.host.services.stateNaming(files[0]),
                                           playing.host.services.stateNaming(files[1])};

    // b, a, b, ... ending on b; some restores follow each other at once (the
    // audio thread never sees the first), others give it a few blocks.
    constexpr std::size_t restores = 41;
    std::atomic<bool> restoring{true};
    std::size_t savedOther = 0;  // saves right after a restore that named something else
    std::latch started(2);
    std::thread restorer([&] {
        started.arrive_and_wait();
        for (std::size_t i = 0; i < restores; ++i) {
            const SavedState& state = states[(i + 1) % 2];
            playing.host.restore(state);
            savedOther += playing.host.save() != state;
            std::this_thread::sleep_for(std::chrono::milliseconds(i % 3));
        }
        restoring = false;
    });
    started.arrive_and_wait();
    std::size_t blocks = 0;
    while (restoring) {
        playing.play(1);
        ++blocks;
    }
    restorer.join();
    EXPECT_EQ(savedOther, 0u);
    EXPECT_GT(blocks, restores);  // the restores ran beside the audio

    // The file's length and a fade later, the same as instances that played b
    // (or a) all along, but for the rounding of a convolution started later.
    constexpr std::size_t settle = 48, compared = 8192;
    playing.play(settle);
    playing.play(compared / block, compared);
    EXPECT_EQ(playing.host.instance().impulseResponse.file()->path, files[1]);
    EXPECT_EQ(playing.host.services.notified.back(), files[1]);
    std::array<float, 2> apart{};
    for (std::size_t f = 0; f < files.size(); ++f) {
        PlayingHost alone(phrase, files[f]);
        alone.play(blocks + settle);
        alone.play(compared / block, compared);
        apart[f] = largestDifference(playing, alone);
    }
    const float peak = std::max(peakOf(playing.outL), peakOf(playing.outR));
    ASSERT_GT(peak, 0.01f);
    EXPECT_LE(apart[1], 1e-5f * peak);
    EXPECT_GE(apart[0], 1e-2f * peak);
    std::printf("%zu blocks beside %zu restores; the last file %.3g of the peak from an instance playing it\n", blocks,
                restores, static_cast<double>(apart[1] / peak));
}

}  // namespace
}  // namespace velmorra::test
