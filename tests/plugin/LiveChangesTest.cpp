// What a player touches while notes ring: cabinet switches and the bypass,
// each measured against steady renders of the same hard-driven phrase. The
// measure is the largest sample-to-sample step from 5 ms before a change to
// 30 ms after it; a change is clean when its step stays within 1.25 times the
// largest step that the steady renders it moves between have in that window.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "OutputBound.hpp"
#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr std::uint32_t block = 32;
constexpr double phraseSeconds = 1.6;
constexpr double noteSpacingMs = 250.0;

// Overlapping plucked notes, one every 250 ms and never a rest, scaled to a
// full-scale peak (hard driven). Note onsets at whole multiples of the spacing
// let the table place changes at known phases of a note.
std::vector<float> notePhrase(double rate)
{
    const auto frames = static_cast<std::size_t>(phraseSeconds * rate);
    const double pitches[] = {82.41, 146.83, 110.0, 196.0, 123.47, 164.81, 98.0};
    std::vector<double> signal(frames, 0.0);
    const auto spacing = static_cast<std::size_t>(noteSpacingMs * 1e-3 * rate);
    for (std::size_t note = 0; note * spacing < frames; ++note) {
        const double f = pitches[note % 7];
        for (std::size_t i = note * spacing; i < frames; ++i) {
            const double t = static_cast<double>(i - note * spacing) / rate;
            double v = 0.0;
            for (int h = 1; h <= 5; ++h) {
                v += std::sin(2.0 * M_PI * f * h * t) / h;
            }
            signal[i] += std::exp(-3.0 * t) * v;
        }
    }
    double largest = 0.0;
    for (double v : signal) {
        largest = std::max(largest, std::fabs(v));
    }
    std::vector<float> result(frames);
    for (std::size_t i = 0; i < frames; ++i) {
        result[i] = static_cast<float>(signal[i] / largest);
    }
    return result;
}

enum class Control { Cabinet, Enabled };

struct Change {
    double ms;
    Control control;
    float value;
    std::size_t blocksLater = 0;  // further whole blocks after the one holding `ms`
};

struct Render {
    std::vector<float> left, right;
    const std::vector<float>& channel(int c) const { return c == 0 ? left : right; }
};

// The frame at which a change takes effect: the start of the block that holds
// its time, or a given number of blocks later.
std::size_t changeFrame(const Change& change, double rate)
{
    return (static_cast<std::size_t>(change.ms * 1e-3 * rate) / block + change.blocksLater) * block;
}

Render render(double rate, const std::vector<float>& input, float cabinet, const std::vector<Change>& changes)
{
    TestHost host(rate);
    host.cabinet = cabinet;
    host.activate();
    Render r;
    for (std::size_t i = 0; i < input.size(); i += block) {
        for (const Change& change : changes) {
            if (changeFrame(change, rate) == i) {
                (change.control == Control::Cabinet ? host.cabinet : host.enabled) = change.value;
            }
        }
        const auto frames = static_cast<std::uint32_t>(std::min<std::size_t>(block, input.size() - i));
        host.runBlock(input.data() + i, input.data() + i, frames, r.left, r.right);
    }
    return r;
}

// The steady renders of one rate: each voicing played throughout, and the dry
// input, which is what a bypassed instance gives.
struct Steady {
    std::vector<float> input;
    Render cabinet[2];
    Render dry;
};

const Steady& steady(double rate)
{
    static std::map<double, Steady> made;
    auto found = made.find(rate);
    if (found == made.end()) {
        Steady s;
        s.input = notePhrase(rate);
        s.cabinet[0] = render(rate, s.input, 0.0f, {});
        s.cabinet[1] = render(rate, s.input, 1.0f, {});
        s.dry = Render{s.input, s.input};
        found = made.emplace(rate, std::move(s)).first;
    }
    return found->second;
}

float largestStep(const std::vector<float>& y, std::size_t from, std::size_t to)
{
    float step = 0.0f;
    for (std::size_t n = std::max<std::size_t>(from, 1); n < std::min(to, y.size()); ++n) {
        step = std::max(step, std::fabs(y[n] - y[n - 1]));
    }
    return step;
}

// `count` changes of `control` from `ms` on, one per block, 1, 0, 1, ... (an
// even count ends where it started).
std::vector<Change> everyBlock(Control control, double ms, std::size_t count)
{
    std::vector<Change> every;
    for (std::size_t k = 0; k < count; ++k) {
        every.push_back({ms, control, static_cast<float>((k + 1) % 2), k});
    }
    return every;
}

struct Case {
    const char* name;
    float startCabinet;
    std::vector<Change> changes;
};

// Changes are placed against the note onsets every 250 ms: at an onset (the
// attack), 3 ms and 40 ms after it, and late in a note's decay.
const Case cases[] = {
    {"cabinet A to B at an onset", 0.0f, {{500.0, Control::Cabinet, 1.0f}}},
    {"cabinet A to B 3 ms into a note", 0.0f, {{503.0, Control::Cabinet, 1.0f}}},
    {"cabinet B to A 40 ms into a note", 1.0f, {{540.0, Control::Cabinet, 0.0f}}},
    {"cabinet B to A late in a note", 1.0f, {{730.0, Control::Cabinet, 0.0f}}},
    {"cabinet A to B and back", 0.0f, {{400.0, Control::Cabinet, 1.0f}, {830.0, Control::Cabinet, 0.0f}}},
    {"cabinet switched back during its fade", 0.0f,
     {{500.0, Control::Cabinet, 1.0f}, {502.0, Control::Cabinet, 0.0f}, {504.0, Control::Cabinet, 1.0f}}},
    {"cabinet toggled every block",
     0.0f,
     everyBlock(Control::Cabinet, 600.0, 24)},
    {"bypass at an onset, back 40 ms into a note", 0.0f,
     {{500.0, Control::Enabled, 0.0f}, {790.0, Control::Enabled, 1.0f}}},
    {"bypass late in a note, back at an onset", 1.0f,
     {{480.0, Control::Enabled, 0.0f}, {750.0, Control::Enabled, 1.0f}}},
    {"bypass turned back during its fade", 0.0f,
     {{503.0, Control::Enabled, 0.0f}, {505.0, Control::Enabled, 1.0f}}},
    {"re-enabled and bypassed again during the fade-in", 0.0f,
     {{400.0, Control::Enabled, 0.0f}, {700.0, Control::Enabled, 1.0f}, {703.0, Control::Enabled, 0.0f},
      {1000.0, Control::Enabled, 1.0f}}},
    {"bypass toggled every block",
     0.0f,
     everyBlock(Control::Enabled, 600.0, 24)},
    {"cabinet changed while bypassed", 0.0f,
     {{400.0, Control::Enabled, 0.0f}, {600.0, Control::Cabinet, 1.0f}, {800.0, Control::Enabled, 1.0f}}},
    {"cabinet switched during a bypass fade", 0.0f,
     {{500.0, Control::Enabled, 0.0f}, {503.0, Control::Cabinet, 1.0f}, {900.0, Control::Enabled, 1.0f},
      {902.0, Control::Cabinet, 0.0f}}},
    {"bypass during a cabinet fade", 1.0f,
     {{500.0, Control::Cabinet, 0.0f}, {502.0, Control::Enabled, 0.0f}, {900.0, Control::Enabled, 1.0f}}},
};

constexpr double rates[] = {44100.0, 48000.0, 96000.0};

// The largest the steady renders between which a change moves may step in a window:
// both voicings for a cabinet change, the voicing in use and the dry input for a
// bypass change. A case with both kinds is measured against all three.
float referenceStep(const Steady& s, const Case& c, int channel, std::size_t from, std::size_t to)
{
    bool bypass = false;
    for (const Change& change : c.changes) {
        bypass = bypass || change.control == Control::Enabled;
    }
    bool cabinetChanges = false;
    for (const Change& change : c.changes) {
        cabinetChanges = cabinetChanges || change.control == Control::Cabinet;
    }
    float reference = 0.0f;
    for (int cabinet = 0; cabinet < 2; ++cabinet) {
        if (cabinetChanges || static_cast<float>(cabinet) == c.startCabinet) {
            reference = std::max(reference, largestStep(s.cabinet[cabinet].channel(channel), from, to));
        }
    }
    if (bypass) {
        reference = std::max(reference, largestStep(s.dry.channel(channel), from, to));
    }
    return reference;
}

// Cabinet and enabled state in force after all changes up to `frame`.
struct Settled {
    float cabinet;
    bool enabled;
};

Settled settledAt(const Case& c, double rate, std::size_t frame)
{
    Settled state{c.startCabinet, true};
    for (const Change& change : c.changes) {
        if (changeFrame(change, rate) <= frame) {
            if (change.control == Control::Cabinet) {
                state.cabinet = change.value;
            } else {
                state.enabled = change.value > 0.5f;
            }
        }
    }
    return state;
}

std::size_t nextChangeAfter(const Case& c, double rate, std::size_t frame, std::size_t end)
{
    std::size_t next = end;
    for (const Change& change : c.changes) {
        const std::size_t at = changeFrame(change, rate);
        if (at > frame) {
            next = std::min(next, at);
        }
    }
    return next;
}

// Each case at one rate (a test per rate, so that they run side by side).
class LiveChanges : public ::testing::TestWithParam<double> {};

TEST_P(LiveChanges, EveryCaseAgainstTheSteadyRenders)
{
    const double rate = GetParam();
    const Steady& s = steady(rate);
    const auto ms = [rate](double t) { return static_cast<std::size_t>(t * 1e-3 * rate); };
    for (const Case& c : cases) {
        const Render r = render(rate, s.input, c.startCabinet, c.changes);
        const std::string where = std::string(c.name) + " at " + std::to_string(static_cast<int>(rate));

        // Finite and bounded; each change's step within 1.25 times the steady ones.
        float worst = 0.0f;
        for (int channel = 0; channel < 2; ++channel) {
            const std::vector<float>& y = r.channel(channel);
            ASSERT_EQ(y.size(), s.input.size());
            for (float v : y) {
                ASSERT_TRUE(std::isfinite(v) && std::fabs(v) <= outputBound) << where << ": " << v;
            }
            for (const Change& change : c.changes) {
                const std::size_t at = changeFrame(change, rate);
                const std::size_t from = at - ms(5.0);
                const std::size_t to = at + ms(30.0);
                worst = std::max(worst, largestStep(y, from, to) / referenceStep(s, c, channel, from, to));
            }
        }
        EXPECT_LE(worst, 1.25f) << where << ": the largest step is " << worst << " times the steady renders'";

        // Once a bypass fade is over the output is the input, bit for bit; 150
        // ms after re-enabling, the amp is back within 1 % of the peak of a
        // render that was never bypassed (the same voicing played steadily).
        for (const Change& change : c.changes) {
            if (change.control != Control::Enabled) {
                continue;
            }
            const std::size_t at = changeFrame(change, rate);
            const std::size_t next = nextChangeAfter(c, rate, at, s.input.size());
            const Settled state = settledAt(c, rate, at);
            const bool wasBypassed = !settledAt(c, rate, at - 1).enabled;
            for (int channel = 0; channel < 2; ++channel) {
                const std::vector<float>& y = r.channel(channel);
                if (!state.enabled && next > at + ms(25.0)) {
                    for (std::size_t i = at + ms(25.0); i < next; ++i) {
                        ASSERT_EQ(y[i], s.input[i]) << where << ", bypassed at frame " << i;
                    }
                }
                if (state.enabled && wasBypassed && next > at + ms(150.0)) {
                    const std::vector<float>& amp = s.cabinet[state.cabinet > 0.5f ? 1 : 0].channel(channel);
                    const float tolerance = 0.01f * peakOf(amp);
                    for (std::size_t i = at + ms(150.0); i < std::min(next, at + ms(400.0)); ++i) {
                        ASSERT_NEAR(y[i], amp[i], tolerance) << where << ", re-enabled, frame " << i;
                    }
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Rates, LiveChanges, ::testing::ValuesIn(rates),
                         [](const ::testing::TestParamInfo<double>& rateInfo) {
                             return std::to_string(static_cast<int>(rateInfo.param));
                         });

}  // namespace
}  // namespace velmorra::test
