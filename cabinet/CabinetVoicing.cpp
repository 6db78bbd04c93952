#include "cabinet/CabinetVoicing.hpp"

#include <cmath>

namespace velmorra {

namespace {

constexpr std::size_t evaluationPointCount = 13;

bool isPeaking(const FilterSpec& row)
{
    return row.type == static_cast<std::int32_t>(FilterType::Peaking);
}

BiquadCoefficients designRow(const FilterSpec& row, float sampleRate)
{
    BiquadCoefficients set = identityCoefficients;
    designBiquad(set, static_cast<FilterType>(row.type), sampleRate, row.frequencyHz, row.q, row.gainDb);
    return set;
}

// Linear amplitude of a level in dB, exp(dB * ln 10 / 20) in double precision.
float amplitudeOf(float gainDb)
{
    return static_cast<float>(std::exp(static_cast<double>(gainDb) * 0.1151292546497023));
}

BiquadCoefficients withGain(BiquadCoefficients set, float gain)
{
    set.b0 *= gain;
    set.b1 *= gain;
    set.b2 *= gain;
    return set;
}

}  // namespace

void designVoicing(const CabinetVoicing& voicing, float sampleRate, BiquadCascade& target)
{
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        target.sections[k].coefficients = designRow(voicing.filters[k], sampleRate);
    }
    target.sections[0].coefficients =
        withGain(target.sections[0].coefficients, amplitudeOf(voicing.outputGainDb));
}

// The spread path shares what its three designs have in common without changing
// a bit of the result: rows other than peaking filters are the same in the
// detuned and the plain voicing, so they are designed once; both cascades are
// evaluated together at each of the 13 points; and the final design differs from
// the detuned one only by the gain on section 0, so it reuses the detuned
// sections and section 0's coefficients before gain.
void designCabinet(BiquadCascade& cascade, std::uint64_t side, float designRate,
                   std::int64_t cabinetIndex, float spread)
{
    const std::size_t index = cabinetVoicingIndex(cabinetIndex);
    const CabinetVoicing& voicing = cabinetVoicings[index];

    if (spread == 0.0f) {
        designVoicing(voicing, designRate, cascade);
        return;
    }

    // Left moves its peaks down and deepens them, right the opposite.
    const float signedSpread = side == 0 ? -spread : spread;
    const float frequencyFactor = std::fmaf(signedSpread, spreadFrequencyFactor[index], 1.0f);
    const float gainFactor = std::fmaf(-signedSpread, spreadGainFactor[index], 1.0f);

    BiquadCascade detuned;
    BiquadCascade plain;
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        const FilterSpec& row = voicing.filters[k];
        if (isPeaking(row)) {
            FilterSpec moved = row;
            moved.frequencyHz = row.frequencyHz * frequencyFactor;
            moved.gainDb = row.gainDb * gainFactor;
            detuned.sections[k].coefficients = designRow(moved, designRate);
            plain.sections[k].coefficients = designRow(row, designRate);
        } else {
            detuned.sections[k].coefficients = designRow(row, designRate);
            plain.sections[k].coefficients = detuned.sections[k].coefficients;
        }
    }
    const BiquadCoefficients detunedFirst = detuned.sections[0].coefficients;
    const float outputGain = amplitudeOf(voicing.outputGainDb);
    detuned.sections[0].coefficients = withGain(detunedFirst, outputGain);
    plain.sections[0].coefficients = withGain(plain.sections[0].coefficients, outputGain);

    // Mean dB response of both at 500 Hz * 2^(j/6), j = 0..12.
    const double omegaAt500Hz = 3141.592653589793 / static_cast<double>(designRate);
    double detunedSum = 0.0;
    double plainSum = 0.0;
    for (std::size_t j = 0; j < evaluationPointCount; ++j) {
        const double ratio = j == 0 ? 1.0 : std::exp2(static_cast<double>(j) * 0.16666666666666666);
        const ResponsePairDb level = responseDbPair(detuned, plain, ratio * omegaAt500Hz);
        detunedSum += level.firstDb;
        plainSum += level.secondDb;
    }
    const float meanDetuned = static_cast<float>(detunedSum * 0.07692307692307693);
    const float meanPlain = static_cast<float>(plainSum * 0.07692307692307693);

    // Shift the detuned cabinet by the change of mean level its detuning caused.
    // At rates of 4 kHz and below a point can fall on an exact zero of a high- or
    // low-pass section (at DC or Nyquist): both means are then -inf and their
    // difference not a number. The cabinet then keeps its own output gain.
    float compensatedGainDb = meanPlain + (voicing.outputGainDb - meanDetuned);
    if (!std::isfinite(compensatedGainDb)) {
        compensatedGainDb = voicing.outputGainDb;
    }

    cascade.sections[0].coefficients = withGain(detunedFirst, amplitudeOf(compensatedGainDb));
    for (std::size_t k = 1; k < BiquadCascade::sectionCount; ++k) {
        cascade.sections[k].coefficients = detuned.sections[k].coefficients;
    }
}

}  // namespace velmorra
