#pragma once

#include <array>
#include <cmath>
#include <cstdint>

#include "tubes/PowerStageSolve.hpp"
#include "amp/PreampStage.hpp"
#include "cabinet/Biquad.hpp"
#include "cabinet/CabinetVoicing.hpp"
#include "tubes/PowerStage.hpp"

namespace velmorra {

// One mono signal chain: preamp triode, interstage coupling high-pass, driver and
// push-pull output stage with global feedback, eight-section cabinet equaliser,
// per-voicing output scale and smoothed output level. The tube stages work in
// double precision, the linear output chain in single precision.
struct AmpChannel {
    std::uint64_t side = 0;  // 0 left, 1 right: the sign of the spread detuning
    std::array<float, 2> cabinetGain{};  // output scale per voicing
    float sampleRate = 48000.0f;
    float levelSmoothingMs = 20.0f;
    float levelCoefficient = 0.0f;
    float targetGain = 1.0f;
    float currentGain = 1.0f;
    PreampStage preamp;
    PowerStage power;
    float couplingPole = 0.0f;
    float couplingNorm = 0.0f;     // (1 + pole) / 2
    float couplingOutput = 0.0f;
    float couplingPrevInput = 0.0f;
    BiquadCascade cascade;
    float designRate = 48000.0f;   // rate of the tube tables and the cabinet
    float couplingGain = 0.0f;     // preamp plate swing to high-pass input
    float couplingCutoffHz = 0.0f;
    std::int64_t cabinetIndex = 0;
    float spread = 0.0f;
    // What the spread designs of each voicing at designRate share, made with the
    // tables, so that a cabinet or spread change on the audio thread is cheap.
    std::array<SpreadReference, 2> spreadReferences{};

    // Builds every stage with the built-in circuit, the tube tables for
    // `tableRate` (48000 Hz in the plain construction). Throws std::bad_alloc
    // when table storage cannot be had. A later prepare(tableRate) rebuilds no
    // table, so an instance constructed for its host's rate builds each table
    // once instead of first for 48000 Hz and then again.
    void init(std::uint64_t channelSide, float tableRate = 48000.0f);
    // Adapts to the host's rate; the tube tables are rebuilt only for a new rate.
    void prepare(float rate);
    void reset();
    void clearCabinetState() { cascade.reset(); }
    void designCabinet();
    // spreadReferences for designRate.
    void makeSpreadReferences();

    // One sample, already scaled to volts at the preamp input. The block loop
    // runs the three parts itself, so that it can step two channels' power
    // stages side by side (PowerStage::processPair).
    float process(float input) { return outputOf(power.process(static_cast<double>(driverSignal(input)))); }

    // Preamp and interstage coupling: the input sample to the driver's signal.
    float driverSignal(float input)
    {
        // A non-finite sample is taken as silence: fed to the tube stages it would
        // poison the capacitor and cathode states until the next activation.
        if (!std::isfinite(input)) {
            input = 0.0f;
        }
        const double plateSwing = preamp.process(static_cast<double>(input));

        // One-pole high-pass y[n] = P y[n-1] + (1 + P) / 2 (u[n] - u[n-1]).
        const float u = static_cast<float>(plateSwing) * couplingGain;
        const float y = std::fmaf(couplingNorm, u - couplingPrevInput, couplingPole * couplingOutput);
        couplingOutput = y;
        couplingPrevInput = u;
        return y;
    }

    // Cabinet, output scale and level: the speaker voltage to the output sample.
    float outputOf(double speaker)
    {
        const float cabinet = cascade.process(static_cast<float>(speaker));

        // Level smoothing lands exactly on the target once the glide stalls.
        const float difference = currentGain - targetGain;
        const float glided = std::fmaf(difference, levelCoefficient, targetGain);
        currentGain = (glided == currentGain || std::fabs(difference) < 1e-7f) ? targetGain : glided;

        return (cabinet * cabinetGain[cabinetIndex == 1 ? 1 : 0]) * currentGain;
    }
};

}  // namespace velmorra
