#pragma once

#include <array>
#include <complex>
#include <cstddef>

#include "blocks/Lanes.hpp"

// Resampling by 2 and 4 for running the tube stages at a multiple of the host
// rate: host-rate input -> Upsampler -> Factor samples through the stages ->
// Downsampler -> one host-rate sample.
//
// Each 2:1 step is a polyphase half-band filter of two allpass branches,
//
//     H(z) = (A0(z^2) + z^-1 A1(z^2)) / 2,   A(z^2) = prod_k (a_k + z^-2) / (1 + a_k z^-2),
//
// with elliptic coefficients: the two branches are in phase in the passband
// and in antiphase in the stopband. Each branch runs at the lower rate, so a
// stage costs one multiply and two adds per coefficient per low-rate sample in
// each direction. Being allpass-based the filter is power-complementary: the
// passband deviates from 0 dB by about the square of the stopband gain, far
// below any audible level. Its phase is not linear: its group delay, exactly
// the mean of the two branches', stays within a quarter of a host sample of
// its low-frequency value up to 5 kHz and rises towards the band edge, so the
// latency is a few host samples, not the dozens of a linear-phase FIR of the
// same stopband.
//
// All maths is in double precision, as in the tube stages the filters sit
// between: no narrowing on the way into or out of them, and the sections'
// rounding (their poles come within 0.06 of the unit circle) stays some 300 dB
// below the signal where float would leave it near -140 dB. The filter is
// written once as a template over the value type, a double or a vector of
// doubles that carries both channels in its lanes.

namespace velmorra {

#if defined(VELMORRA_LANES)
// The lane type the tube stages run both channels in.
using ResamplerLanes = DoubleLanes;
#endif

// Coefficients of the stage between the host rate and twice it, and of the
// stage between twice and four times the host rate.
inline constexpr std::size_t outerHalfBandCoefficients = 8;
inline constexpr std::size_t innerHalfBandCoefficients = 4;

// Passband edges as fractions of each stage's higher rate: 20 kHz at a host
// rate of 44.1 kHz, the lowest rate the filters serve in full. The stopband
// begins where the passband's mirror image does, at 0.5 minus the edge, so the
// images of 0-20 kHz and everything that would fold onto 0-20 kHz fall in it.
inline constexpr double outerPassbandEdge = 20000.0 / 88200.0;
inline constexpr double innerPassbandEdge = 20000.0 / 176400.0;

// The allpass coefficients of one half-band stage, split by branch.
template <std::size_t Count>
struct HalfBandCoefficients {
    static_assert(Count % 2 == 0 && Count > 0);
    std::array<double, Count / 2> even{};  // branch A0
    std::array<double, Count / 2> odd{};   // branch A1, the one behind the delay

    friend bool operator==(const HalfBandCoefficients&, const HalfBandCoefficients&) = default;

    // The elliptic half-band of Count coefficients (order 2 Count + 1) with its
    // passband up to `passbandEdge` times the higher rate.
    static HalfBandCoefficients design(double passbandEdge);

    // H at `omega` radians per sample of the higher rate.
    std::complex<double> response(double omega) const;
    // Group delay of H at low frequencies, in samples of the higher rate: each
    // first-order section (a + z^-2) / (1 + a z^-2) delays DC by 2 (1 - a) / (1 + a),
    // and H delays by the mean of its branches', the z^-1 included.
    double lowFrequencyDelay() const;
};

extern template struct HalfBandCoefficients<outerHalfBandCoefficients>;
extern template struct HalfBandCoefficients<innerHalfBandCoefficients>;

using OuterHalfBand = HalfBandCoefficients<outerHalfBandCoefficients>;
using InnerHalfBand = HalfBandCoefficients<innerHalfBandCoefficients>;

// The designs the resamplers use.
const OuterHalfBand& outerHalfBand();
const InnerHalfBand& innerHalfBand();

// A chain of first-order allpass sections y = a (x - y') + x' at the branch
// rate, primes the previous sample. Section k's input is section k-1's output,
// so one array holds every section's previous input and the last one's output.
template <class T, std::size_t Sections>
struct AllpassChain {
    std::array<T, Sections + 1> held{};

    T process(const std::array<double, Sections>& a, T x)
    {
        for (std::size_t k = 0; k < Sections; ++k) {
            const T y = a[k] * (x - held[k + 1]) + held[k];
            held[k] = x;
            x = y;
        }
        held[Sections] = x;
        return x;
    }
};

// One 2:1 half-band stage, the same filter for either direction.
template <class T, std::size_t Count>
struct HalfBandStage {
    AllpassChain<T, Count / 2> even;
    AllpassChain<T, Count / 2> odd;

    // One sample in, two at twice the rate: zero-stuffing followed by 2 H,
    // whose even outputs see only A0 and odd outputs only A1.
    void interpolate(const HalfBandCoefficients<Count>& c, T x, T* out)
    {
        out[0] = even.process(c.even, x);
        out[1] = odd.process(c.odd, x);
    }

    // Two samples in, one at half the rate: H, keeping the outputs that fall
    // on the second sample of each pair, which need no sample held back from
    // the previous pair and so half a sample less delay than the first.
    T decimate(const HalfBandCoefficients<Count>& c, T first, T second)
    {
        return 0.5 * (even.process(c.even, second) + odd.process(c.odd, first));
    }
};

// Latency of an Upsampler followed by a Downsampler of `factor` (1, 2 or 4) in
// host samples, at low frequencies. Not a whole number: a host that wants one
// gets it rounded.
double resamplingLatency(int factor);

// The two stages of one direction with the coefficients they run with: the
// outer one between the host rate and twice it, the inner one between twice
// and four times the host rate (used at 4x only). Copying one copies its
// filter memories. The designs are made on first use: build the records where
// the tables are built, not on the audio thread.
template <class T>
struct HalfBandStages {
    OuterHalfBand outerCoefficients = outerHalfBand();
    InnerHalfBand innerCoefficients = innerHalfBand();
    HalfBandStage<T, outerHalfBandCoefficients> outer;
    HalfBandStage<T, innerHalfBandCoefficients> inner;

    // Filter memories at rest, coefficients kept.
    void reset()
    {
        outer = {};
        inner = {};
    }
};

// Host-rate samples to Factor samples at Factor times the rate. Factor 1 passes
// the sample through, so one template of a per-sample path serves every factor.
template <class T, int Factor>
struct Upsampler {
    static_assert(Factor == 1 || Factor == 2 || Factor == 4);
    HalfBandStages<T> stages;

    void reset() { stages.reset(); }

    std::array<T, Factor> process(T x)
    {
        std::array<T, Factor> out;
        if constexpr (Factor == 1) {
            out[0] = x;
        } else if constexpr (Factor == 2) {
            stages.outer.interpolate(stages.outerCoefficients, x, out.data());
        } else {
            T half[2];
            stages.outer.interpolate(stages.outerCoefficients, x, half);
            stages.inner.interpolate(stages.innerCoefficients, half[0], out.data());
            stages.inner.interpolate(stages.innerCoefficients, half[1], out.data() + 2);
        }
        return out;
    }
};

// Factor samples at Factor times the host rate to one host-rate sample.
template <class T, int Factor>
struct Downsampler {
    static_assert(Factor == 1 || Factor == 2 || Factor == 4);
    HalfBandStages<T> stages;

    void reset() { stages.reset(); }

    T process(const std::array<T, Factor>& in)
    {
        if constexpr (Factor == 1) {
            return in[0];
        } else if constexpr (Factor == 2) {
            return stages.outer.decimate(stages.outerCoefficients, in[0], in[1]);
        } else {
            const T a = stages.inner.decimate(stages.innerCoefficients, in[0], in[1]);
            const T b = stages.inner.decimate(stages.innerCoefficients, in[2], in[3]);
            return stages.outer.decimate(stages.outerCoefficients, a, b);
        }
    }
};

}  // namespace velmorra
