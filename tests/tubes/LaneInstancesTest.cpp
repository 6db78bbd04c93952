#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "PreparedPowerStage.hpp"
#include "blocks/Lanes.hpp"
#include "tubes/FeedbackSolveLanes.hpp"
#include "tubes/PowerStageSolve.hpp"
#include "tubes/PreampStage.hpp"
#include "tubes/PreampStageLanes.hpp"

namespace velmorra {
namespace {

// The tube stages' per-sample steps run as their double instance on each stage
// alone and as their lane instance on two stages at once; every sample of each
// lane must have the bits of its stage alone, and the signal state the lanes
// hand back must be the stage's own. The two stages of a row differ in their
// tables and coefficients (another rate), and their inputs drive them through
// grid conduction, beyond both ends of their tables and into the bracket
// clamps, and stand still (midpoint reads) in one lane while the other moves.

// A guitar-like signal per lane, with bursts far beyond what the tables span in
// the first lane and stretches of a held value in the second.
std::vector<double> signalFor(std::size_t lane, double scale, std::size_t count)
{
    std::vector<double> y(count);
    for (std::size_t n = 0; n < count; ++n) {
        const double t = static_cast<double>(n) / 48000.0;
        y[n] = lane == 0 ? scale * std::sin(2.0 * M_PI * 110.0 * t) * std::sin(2.0 * M_PI * 1.3 * t)
                         : 0.7 * scale * std::sin(2.0 * M_PI * 164.8 * t + 1.0) * std::exp(-3.0 * t);
        if (lane == 0 && (n / 150) % 5 == 2) {
            y[n] = (n / 40) % 2 == 0 ? 40.0 * scale : -25.0 * scale;
        }
        if (lane == 1 && (n / 200) % 4 == 3) {
            y[n] = y[n - n % 200];
        }
    }
    return y;
}

bool sameBits(double a, double b) { return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b); }

PreampStage preampAt(float rate)
{
    PreampStage s;
    s.prepare(rate);
    return s;
}

PowerStage powerStageAt(float rate)
{
    PowerStage s = test::preparedPowerStage48k();
    if (rate != 48000.0f) {
        s.prepare(rate);
    }
    return s;
}

#if defined(VELMORRA_LANES)
// Both stages through their lanes record, remade every 53 samples so that the
// state goes back and forth between the lanes and the stages.
template <class Stage, class Lanes>
VELMORRA_LANES_TARGET __attribute__((flatten)) void runInLanes(Stage& first, Stage& second,
                                                               const std::vector<double>& y0,
                                                               const std::vector<double>& y1,
                                                               std::vector<double>& out0, std::vector<double>& out1)
{
    for (std::size_t start = 0; start < y0.size(); start += 53) {
        Lanes lanes(first, second);
        for (std::size_t n = start; n < std::min(start + 53, y0.size()); ++n) {
            const DoubleLanes out = lanes.process(doubleLanesOf(y0[n], y1[n]));
            out0[n] = out[0];
            out1[n] = out[1];
        }
        lanes.store();
    }
}
#endif

struct Row {
    const char* stage;
    double scale;  // volts of the signals
    // Runs both stages alone and in lanes; the first mismatch, or "".
    std::string (*compare)(double scale);
};

template <class Stage, class Lanes>
std::string compareStages(Stage first, Stage second, double scale)
{
    constexpr std::size_t count = 12000;
    const std::vector<double> y0 = signalFor(0, scale, count);
    const std::vector<double> y1 = signalFor(1, scale, count);
    Stage alone0 = first;
    Stage alone1 = second;
    std::vector<double> v0(count);
    std::vector<double> v1(count);
    for (std::size_t n = 0; n < count; ++n) {
        v0[n] = alone0.process(y0[n]);
        v1[n] = alone1.process(y1[n]);
    }
#if defined(VELMORRA_LANES)
    std::vector<double> w0(count);
    std::vector<double> w1(count);
    runInLanes<Stage, Lanes>(first, second, y0, y1, w0, w1);
    for (std::size_t n = 0; n < count; ++n) {
        if (!sameBits(w0[n], v0[n]) || !sameBits(w1[n], v1[n])) {
            return "sample " + std::to_string(n) + ": lanes " + std::to_string(w0[n]) + ", " + std::to_string(w1[n])
                   + "; alone " + std::to_string(v0[n]) + ", " + std::to_string(v1[n]);
        }
    }
    if (!(first == alone0) || !(second == alone1)) {
        return "the state handed back differs from the stage's own";
    }
#endif
    return "";
}

#if defined(VELMORRA_LANES)
using PreampLanes = PreampStageLanes;
using SolveLanes = FeedbackSolveLanes;
#else
using PreampLanes = void;
using SolveLanes = void;
#endif

const Row rows[] = {
    {"PreampStep", 16.0,
     [](double scale) {
         return compareStages<PreampStage, PreampLanes>(preampAt(48000.0f), preampAt(44100.0f), scale);
     }},
    {"PreampStep, clean", 0.5,
     [](double scale) {
         return compareStages<PreampStage, PreampLanes>(preampAt(96000.0f), preampAt(48000.0f), scale);
     }},
    {"FeedbackSolve", 20.0,
     [](double scale) {
         return compareStages<PowerStage, SolveLanes>(powerStageAt(48000.0f), powerStageAt(44100.0f), scale);
     }},
    {"FeedbackSolve, clean", 0.3,
     [](double scale) {
         return compareStages<PowerStage, SolveLanes>(powerStageAt(44100.0f), powerStageAt(48000.0f), scale);
     }},
};

TEST(LaneInstances, EachTubeStepGivesEveryLaneTheBitsOfItsStageAlone)
{
#if defined(VELMORRA_LANES)
    if (!lanesSupported()) {
        GTEST_SKIP() << "no vector lanes on this processor";
    }
    for (const Row& row : rows) {
        EXPECT_EQ(row.compare(row.scale), "") << row.stage;
    }
#else
    GTEST_SKIP() << "no vector lanes on this architecture";
#endif
}

}  // namespace
}  // namespace velmorra
