#include "cabinet/CabinetVoicing.hpp"

#include <cmath>

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

namespace {

bool isPeaking(const FilterSpec& row)
{
    return row.type == FilterType::Peaking;
}

BiquadCoefficients designRow(const FilterSpec& row, float sampleRate)
{
    BiquadCoefficients set = identityCoefficients;
    designBiquad(set, row.type, sampleRate, row.frequencyHz, row.q, row.gainDb);
    return set;
}

// Linear amplitude of a level in dB, exp(dB * ln 10 / 20) in double precision.
float amplitudeOf(float gainDb)
{
    return static_cast<float>(elementary::exp(static_cast<double>(gainDb) * 0.1151292546497023));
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

void makeSpreadDesignCache(SpreadDesignCache& cache, std::size_t voicingIndex, float sampleRate)
{
    const CabinetVoicing& voicing = cabinetVoicings[voicingIndex];
    cache.sampleRate = sampleRate;
    cache.voicingIndex = voicingIndex;
    cache.firstMoved = BiquadCascade::sectionCount;
    for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
        cache.rows[k] = designRow(voicing.filters[k], sampleRate);
        cache.moved[k] = isPeaking(voicing.filters[k]);
        if (cache.moved[k] && cache.firstMoved == BiquadCascade::sectionCount) {
            cache.firstMoved = k;
        }
    }
    cache.outputGain = amplitudeOf(voicing.outputGainDb);

    // The undetuned voicing as designVoicing makes it.
    std::array<BiquadCoefficients, BiquadCascade::sectionCount> plain = cache.rows;
    plain[0] = withGain(plain[0], cache.outputGain);

    // 500 Hz * 2^(j/6), j = 0..12, in radians per sample.
    const double omegaAt500Hz = 3141.592653589793 / static_cast<double>(sampleRate);
    double plainSum = 0.0;
    for (std::size_t j = 0; j < SpreadDesignCache::pointCount; ++j) {
        SpreadDesignCache::Point& point = cache.points[j];
        // The C library's exp2 gives the same bits on every processor at these
        // twelve arguments (measured; it does not everywhere else).
        const double ratio = j == 0 ? 1.0 : std::exp2(static_cast<double>(j) * 0.16666666666666666);
        const elementary::SineCosine z = elementary::sinCos(ratio * omegaAt500Hz);
        point.sine = z.sine;
        point.cosine = z.cosine;
        // Sections multiply in order, the first starting the product, as in
        // BiquadCascade::responseDb.
        FrequencyResponse h;
        for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
            const FrequencyResponse r = sectionResponse(plain[k], point.cosine, point.sine);
            h = k == 0 ? r : h * r;
            if (k + 1 == cache.firstMoved) {
                point.front = h;
            }
            point.unmoved[k] = r;
        }
        plainSum += levelDb(h);
    }
    cache.meanPlainDb = static_cast<float>(plainSum * 0.07692307692307693);
}

void designCabinet(BiquadCascade& cascade, ChannelSide side, std::size_t cabinetIndex, float spread,
                   float designRate)
{
    const std::size_t index = cabinetVoicingIndex(cabinetIndex);
    if (spread == 0.0f) {
        designVoicing(cabinetVoicings[index], designRate, cascade);
        return;
    }
    SpreadDesignCache cache;
    makeSpreadDesignCache(cache, index, designRate);
    designCabinet(cascade, side, index, spread, cache);
}

// The detuned design differs from the plain voicing only in its peaking rows,
// and the final design from the detuned one only in the gain on section 0, so
// everything else comes from the cache.
void designCabinet(BiquadCascade& cascade, ChannelSide side, std::size_t cabinetIndex, float spread,
                   const SpreadDesignCache& cache)
{
    const std::size_t index = cabinetVoicingIndex(cabinetIndex);
    const CabinetVoicing& voicing = cabinetVoicings[index];
    const float designRate = cache.sampleRate;

    if (spread == 0.0f) {
        for (std::size_t k = 0; k < BiquadCascade::sectionCount; ++k) {
            cascade.sections[k].coefficients = cache.rows[k];
        }
        cascade.sections[0].coefficients = withGain(cache.rows[0], cache.outputGain);
        return;
    }

    // Left moves its peaks down and deepens them, right the opposite.
    const float signedSpread = side == ChannelSide::left ? -spread : spread;
    const float frequencyFactor = std::fmaf(signedSpread, spreadFrequencyFactor[index], 1.0f);
    const float gainFactor = std::fmaf(-signedSpread, spreadGainFactor[index], 1.0f);

    std::array<BiquadCoefficients, BiquadCascade::sectionCount> detuned = cache.rows;
    for (std::size_t k = cache.firstMoved; k < BiquadCascade::sectionCount; ++k) {
        if (cache.moved[k]) {
            FilterSpec moved = voicing.filters[k];
            moved.frequencyHz = moved.frequencyHz * frequencyFactor;
            moved.gainDb = moved.gainDb * gainFactor;
            detuned[k] = designRow(moved, designRate);
        }
    }
    const BiquadCoefficients detunedFirstWithGain = withGain(detuned[0], cache.outputGain);

    // Mean dB response of the detuned cabinet at the 13 points.
    double detunedSum = 0.0;
    for (const SpreadDesignCache::Point& point : cache.points) {
        FrequencyResponse h = point.front;
        for (std::size_t k = cache.firstMoved; k < BiquadCascade::sectionCount; ++k) {
            const FrequencyResponse r =
                !cache.moved[k] ? point.unmoved[k]
                                    : sectionResponse(k == 0 ? detunedFirstWithGain : detuned[k], point.cosine,
                                                      point.sine);
            h = k == 0 ? r : h * r;
        }
        detunedSum += levelDb(h);
    }
    const float meanDetuned = static_cast<float>(detunedSum * 0.07692307692307693);

    // Shift the detuned cabinet by the change of mean level its detuning caused.
    // At rates of 4 kHz and below a point can fall on an exact zero of a high- or
    // low-pass section (at DC or Nyquist): both means are then -inf and their
    // difference not a number. The cabinet then keeps its own output gain.
    float compensatedGainDb = cache.meanPlainDb + (voicing.outputGainDb - meanDetuned);
    if (!std::isfinite(compensatedGainDb)) {
        compensatedGainDb = voicing.outputGainDb;
    }

    cascade.sections[0].coefficients = withGain(detuned[0], amplitudeOf(compensatedGainDb));
    for (std::size_t k = 1; k < BiquadCascade::sectionCount; ++k) {
        cascade.sections[k].coefficients = detuned[k];
    }
}

}  // namespace velmorra
