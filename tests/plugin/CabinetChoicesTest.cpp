// The drive and the cabinet choices beyond the voicings: no cabinet and the
// impulse-response file, their loudness, and switches among all four.

#include <gtest/gtest.h>

#include <sndfile.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "TestAudioFiles.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr double rate = 48000.0;
constexpr std::uint32_t block = 64;

double rmsDb(const std::vector<float>& y, std::size_t from)
{
    double sum = 0.0;
    for (std::size_t i = from; i < y.size(); ++i) {
        sum += static_cast<double>(y[i]) * y[i];
    }
    return 10.0 * std::log10(sum / static_cast<double>(y.size() - from));
}

float largestStep(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    float step = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, y.size()); ++n) {
        step = std::max(step, std::fabs(y[n] - y[n - 1]));
    }
    return step;
}

// A host playing the driven phrase (left) and a clean one (right), with voicing
// A's own impulse response (one second at 48 kHz) as the file.
class CabinetChoices : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        driven = pluckedPhrase(frames, static_cast<float>(rate), 0.9f, 11);
        clean = pluckedPhrase(frames, static_cast<float>(rate), 0.05f, 12);
        folder = new TemporaryFolder;
        writeAudioFile(*folder / "a.wav", {voicingImpulseResponse(0, static_cast<float>(rate), 48000)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
        writeAudioFile(*folder / "b.wav", {voicingImpulseResponse(1, static_cast<float>(rate), 48000)}, 48000,
                       SF_FORMAT_WAV | SF_FORMAT_FLOAT);
    }
    static void TearDownTestSuite() { delete folder; }

    // The phrase with the cabinet `from`, switched to `to` at frame `at` (none:
    // `at` beyond the end).
    static std::array<std::vector<float>, 2> render(float from, float to = 0.0f, std::size_t at = frames,
                                                    bool loadFile = true, float spread = 1.0f,
                                                    float oversampling = 1.0f)
    {
        TestHost host(rate);
        host.cabinet = from;
        host.spread = spread;
        host.oversampling = oversampling;
        if (loadFile) {
            host.services.queuePatchSet(*folder / "a.wav");
            host.run(0);
        }
        host.activate();
        std::array<std::vector<float>, 2> out;
        for (std::size_t i = 0; i < frames; i += block) {
            if (i == at) {
                host.cabinet = to;
            }
            host.runBlock(driven.data() + i, clean.data() + i, block, out[0], out[1]);
        }
        return out;
    }

    static constexpr std::size_t frames = block * 750;  // a second
    static inline std::vector<float> driven;
    static inline std::vector<float> clean;
    static inline TemporaryFolder* folder = nullptr;
};

TEST_F(CabinetChoices, NoneAndTheImpulseResponsePlayAboutAsLoudAsVoicingA)
{
    const auto a = render(0.0f);
    const auto none = render(2.0f);
    const auto file = render(3.0f);
    const auto unloaded = render(3.0f, 0.0f, frames, false);
    const std::size_t settled = frames / 10;
    for (int c = 0; c < 2; ++c) {
        const double voicingA = rmsDb(a[c], settled);
        std::printf("channel %d: voicing A %.2f dB, none %+.2f dB, impulse response %+.2f dB\n", c, voicingA,
                    rmsDb(none[c], settled) - voicingA, rmsDb(file[c], settled) - voicingA);
        EXPECT_NEAR(rmsDb(file[c], settled), voicingA, 0.5) << c;
        EXPECT_EQ(unloaded[c], none[c]) << c;  // no file: the choice plays as none
    }
    // The driven side is what none's scale is matched on.
    EXPECT_NEAR(rmsDb(none[0], settled), rmsDb(a[0], settled), 0.5);
}

// At spread 0, where both sides play voicing A as designed: the file matches it
// but for the loudness match's gain (measured: below 0.001 dB) and a residual
// of rounding (-120 dB) once that is taken out; at every oversampling factor,
// so the file takes the oversampled tube stages' output as the voicing does.
TEST_F(CabinetChoices, VoicingAsOwnResponseSoundsLikeVoicingA)
{
  for (const float factor : {1.0f, 2.0f, 4.0f}) {
    SCOPED_TRACE(factor);
    const auto a = render(0.0f, 0.0f, frames, true, 0.0f, factor);
    const auto file = render(3.0f, 0.0f, frames, true, 0.0f, factor);
    for (int c = 0; c < 2; ++c) {
        double cross = 0.0;
        double energy = 0.0;
        for (std::size_t i = 0; i < frames; ++i) {
            cross += static_cast<double>(file[c][i]) * a[c][i];
            energy += static_cast<double>(file[c][i]) * file[c][i];
        }
        const double gain = cross / energy;  // the least-squares match of the file to voicing A
        std::vector<float> difference(frames);
        for (std::size_t i = 0; i < frames; ++i) {
            difference[i] = static_cast<float>(gain * file[c][i] - a[c][i]);
        }
        const double relativeDb = rmsDb(difference, 0) - rmsDb(a[c], 0);
        std::printf("channel %d: gain %+.3f dB to voicing A, then a residual of %.1f dB\n", c,
                    20.0 * std::log10(gain), relativeDb);
        EXPECT_LT(std::fabs(20.0 * std::log10(gain)), 0.05) << c;
        EXPECT_LT(relativeDb, -100.0) << c;
    }
  }
}

// Every switch among the four choices while the driven phrase rings: within
// 1.25 times the largest step the two steady renders have around it.
TEST_F(CabinetChoices, EverySwitchCrossfades)
{
    std::array<std::array<std::vector<float>, 2>, 4> steady;
    for (int k = 0; k < 4; ++k) {
        steady[k] = render(static_cast<float>(k));
    }
    const std::size_t at = block * 300;
    const std::size_t from = at - 240;
    const std::size_t to = at + 1440;
    for (int a = 0; a < 4; ++a) {
        for (int b = 0; b < 4; ++b) {
            if (a == b) {
                continue;
            }
            const auto switched = render(static_cast<float>(a), static_cast<float>(b), at);
            for (int c = 0; c < 2; ++c) {
                const float bound =
                    1.25f * std::max(largestStep(steady[a][c], from, to), largestStep(steady[b][c], from, to));
                EXPECT_LE(largestStep(switched[c], from, to), bound) << a << " to " << b << " channel " << c;
            }
        }
    }
}

// The frames in which the file plays run the plain loop's solves (in vector
// lanes where the processor has them) with the convolution on chunks between
// the solves and the outputs; each channel must still get exactly what its
// stages give sample by sample with the response convolved one sample at a
// time: at block edges, through a fade from the file to voicing A and back
// (the response starting afresh), and on the interleaved loop of preamps that
// read their tables plainly.
TEST_F(CabinetChoices, FileFramesGiveEachChannelExactlyItsOwnPerSampleOutput)
{
    constexpr std::size_t length = 8000;
    for (const bool plainPreamps : {false, true}) {
        for (const std::uint32_t blockLength : {1u, 97u, 4096u}) {
            SCOPED_TRACE(testing::Message() << "block " << blockLength << (plainPreamps ? ", plain preamps" : ""));
            TestHost host(rate);
            host.cabinet = 3.0f;
            host.services.queuePatchSet(*folder / "a.wav");
            host.run(0);
            host.activate();
            for (AmpChannel& channel : host.instance().amp.channels) {
                channel.preamp.antiAliasing = !plainPreamps;
            }
            std::array<AmpChannel, 2> alone = host.instance().amp.channels;
            ImpulseResponseLoad reference = loadImpulseResponseCabinet(*folder / "a.wav", rate);
            ASSERT_TRUE(reference.cabinet);
            // The cabinet changes at the start of the first blocks from these frames on.
            const auto blockFrom = [&](std::size_t frame) {
                return (frame + blockLength - 1) / blockLength * blockLength;
            };
            const std::size_t toVoicing = blockFrom(2000);
            const std::size_t toFile = blockFrom(5000);
            std::vector<float> outL, outR;
            for (std::size_t start = 0; start < length; start += blockLength) {
                host.cabinet = start >= toVoicing && start < toFile ? 0.0f : 3.0f;
                host.runBlock(driven.data() + start, clean.data() + start,
                              static_cast<std::uint32_t>(std::min<std::size_t>(blockLength, length - start)), outL,
                              outR);
            }
            for (std::size_t i = 0; i < length; ++i) {
                if (i == toVoicing || i == toFile) {
                    if (i == toFile) {
                        reference.cabinet->reset();
                    }
                    for (AmpChannel& channel : alone) {
                        channel.selectCabinet(i == toFile ? 3 : 0, true);
                    }
                }
                const std::array<float, 2> input{driven[i], clean[i]};
                const std::array<float, 2> output{outL[i], outR[i]};
                for (std::size_t c = 0; c < 2; ++c) {
                    AmpChannel& channel = alone[c];
                    const auto speaker =
                        static_cast<float>(channel.power.process(channel.driverSignal(input[c] * inputGain)));
                    float convolved;
                    reference.cabinet->process(c, &speaker, &convolved, 1);
                    const auto inputOf = [&](std::size_t index) {
                        return static_cast<double>(index == cabinetImpulseResponse ? convolved : speaker);
                    };
                    const float expected =
                        channel.cabinetFade.fade.running()
                            ? channel.crossfadingOutputOf(inputOf(channel.cabinetIndex),
                                                          inputOf(channel.cabinetFade.outgoingIndex))
                            : channel.outputOf(inputOf(channel.cabinetIndex));
                    ASSERT_EQ(output[c], expected) << "channel " << c << " frame " << i;
                }
            }
        }
    }
}

// Files set while the impulse-response choice plays the driven phrase: the
// old file (or none) keeps convolving and fades out under the new one, which
// starts from rest, so that no step is larger than 1.25 times the largest the
// steady renders of either have around it. A file set during that fade waits
// for its end (never more than two convolutions at once), then fades in too.
TEST_F(CabinetChoices, FileChangesCrossfade)
{
    // The phrase with the impulse-response choice, starting with `initial`
    // ("" for none), each change sent before the block of its frame (as a
    // patch:Set, or `restoring` a state naming the file); `during` sees the
    // host after each block.
    const auto renderFiles = [](const std::string& initial,
                                const std::vector<std::pair<std::size_t, std::string>>& changes,
                                const std::function<void(const TestHost&, std::size_t)>& during = {},
                                bool restoring = false) {
        TestHost host(rate);
        host.cabinet = 3.0f;
        if (!initial.empty()) {
            host.services.queuePatchSet(*folder / initial);
            host.run(0);
        }
        host.activate();
        std::array<std::vector<float>, 2> out;
        for (std::size_t i = 0; i < frames; i += block) {
            for (const auto& [at, name] : changes) {
                if (at == i && restoring) {
                    host.restore(name.empty() ? SavedState{} : host.services.stateNaming(*folder / name));
                } else if (at == i) {
                    host.services.queuePatchSet(name.empty() ? std::string() : *folder / name);
                }
            }
            host.runBlock(driven.data() + i, clean.data() + i, block, out[0], out[1]);
            if (during) {
                during(host, i + block);
            }
        }
        return out;
    };
    std::map<std::string, std::array<std::vector<float>, 2>> steady;
    for (const std::string name : {"a.wav", "b.wav", ""}) {
        steady[name] = renderFiles(name, {});
    }
    const std::size_t at = block * 300;
    const auto expectSmooth = [&](const std::array<std::vector<float>, 2>& switched,
                                  const std::vector<std::string>& played, const std::string& what) {
        const std::size_t from = at - 240;
        const std::size_t to = at + 3000;
        for (int c = 0; c < 2; ++c) {
            float bound = 0.0f;
            for (const std::string& name : played) {
                bound = std::max(bound, 1.25f * largestStep(steady[name][c], from, to));
            }
            EXPECT_LE(largestStep(switched[c], from, to), bound) << what << " channel " << c;
        }
    };
    expectSmooth(renderFiles("a.wav", {{at, "b.wav"}}), {"a.wav", "b.wav"}, "a to b");
    expectSmooth(renderFiles("a.wav", {{at, ""}}), {"a.wav", ""}, "a cleared");
    expectSmooth(renderFiles("", {{at, "a.wav"}}), {"", "a.wav"}, "none to a");
    // A preset or session restored while playing takes the fade a patch:Set
    // takes: the same bits as a file whose load the block before asked for.
    const auto restored = renderFiles("a.wav", {{at, "b.wav"}}, {}, true);
    expectSmooth(restored, {"a.wav", "b.wav"}, "a to b restored");
    EXPECT_TRUE(restored == renderFiles("a.wav", {{at - block, "b.wav"}}));
    expectSmooth(renderFiles("a.wav", {{at, ""}}, {}, true), {"a.wav", ""}, "a cleared by a restore");

    // b, and a block later (within the fade) no file: b plays until a has
    // faded out, then fades out itself.
    std::size_t fadingFrames = 0;
    std::size_t clearedAt = 0;
    const auto twice = renderFiles("a.wav", {{at, "b.wav"}, {at + block, ""}},
                                   [&](const TestHost& host, std::size_t played) {
                                       const StereoAmp& amp = host.instance().amp;
                                       fadingFrames += amp.fadingOutImpulseResponse() != nullptr ? block : 0;
                                       if (played > at + block && amp.impulseResponse == nullptr && clearedAt == 0) {
                                           clearedAt = played;
                                       }
                                   });
    expectSmooth(twice, {"a.wav", "b.wav", ""}, "a to b to none");
    EXPECT_GE(clearedAt, at + block + 960);  // not before a's fade is over
    EXPECT_LE(clearedAt, at + 2 * 960 + 3 * block);
    EXPECT_GE(fadingFrames, 2 * 960 - 2 * block);  // a under b, then b under none
}

TEST(Drive, GlidesLikeTheLevelAndIsImmediateWhereUnheard)
{
    TestHost host(rate);
    host.drive = 12.0f;
    host.activate();
    const float target = levelGain(12.0f);
    EXPECT_EQ(host.instance().amp.driveGain, target);  // at activate: at once
    std::vector<float> phrase = pluckedPhrase(48000, static_cast<float>(rate), 0.3f, 5);
    std::vector<float> l, r;
    host.runBlock(phrase.data(), phrase.data(), block, l, r);

    host.drive = -12.0f;  // heard: glides with the level's 20 ms time constant
    host.runBlock(phrase.data() + block, phrase.data() + block, 960, l, r);
    const float after20ms = host.instance().amp.driveGain;
    const float end = levelGain(-12.0f);
    EXPECT_NEAR((after20ms - end) / (target - end), std::exp(-1.0f), 0.01f);
    for (std::size_t i = 2048; i + block <= phrase.size() / 2; i += block) {
        host.runBlock(phrase.data() + i, phrase.data() + i, block, l, r);
    }
    EXPECT_EQ(host.instance().amp.driveGain, end);  // lands exactly

    // Written after activate, before the first frame: at once.
    TestHost late(rate);
    late.activate();
    late.drive = 6.0f;
    late.runBlock(phrase.data(), phrase.data(), block, l, r);
    EXPECT_EQ(late.instance().amp.driveGain, levelGain(6.0f));
}

TEST(Drive, RaisesTheInputAheadOfTheAmp)
{
    // +6 dB of drive plays as the input twice as loud would, but for the
    // rounding of the gain (levelGain(6) is 1.9952623).
    const std::vector<float> phrase = pluckedPhrase(9600, static_cast<float>(rate), 0.2f, 7);
    std::vector<float> louder(phrase.size());
    const float gain = levelGain(6.0f);
    for (std::size_t i = 0; i < phrase.size(); ++i) {
        louder[i] = phrase[i] * gain;
    }
    TestHost driven(rate), plain(rate);
    driven.drive = 6.0f;
    driven.activate();
    plain.activate();
    std::vector<float> dl, dr, pl, pr;
    driven.render(phrase, phrase, 256, dl, dr);
    plain.render(louder, louder, 256, pl, pr);
    EXPECT_EQ(dl, pl);
    EXPECT_EQ(dr, pr);
}

}  // namespace
}  // namespace velmorra::test
