/*
 * Computes the five coefficients of a second-order section from a filter type, frequency, q and
 * gain, and evaluates the level of a cascade of such sections. designBiquad limits the frequency,
 * then hands over to the design function for that type. The designs divide through by the leading
 * denominator coefficient, so a section is (b0 + b1/z + b2/z^2) / (1 + a1/z + a2/z^2). Gain
 * matters only to the peaking and shelf types.
 */
#include "cabinet/Biquad.hpp"

#include <cmath>

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

namespace {

// Bilinear-transform terms shared by the prewarped designs.
struct PrewarpedTerms {
    float kq;    // K / q
    float kk;    // K^2
    float norm;  // 1 / (K^2 + K/q + 1): the normalised s^2 + s/q + 1 denominator
};

// Taking the tangent makes the bilinear transform put f exactly where it was asked for. At a
// quarter of the sample rate K is 1, so q = 0.5 gives kq = 2, kk = 1 and norm = 1/4.
PrewarpedTerms prewarp(float sampleRate, float f, float q)
{
    const float angle = f * 3.1415927f / sampleRate;
    // tan in double, then narrowed: the correctly rounded float unless the
    // double lands within an ulp of a tie between two floats.
    const float k = static_cast<float>(elementary::tan(static_cast<double>(angle)));
    const float kq = k / q;
    const float kk = k * k;
    return {kq, kk, 1.0f / ((kq + kk) + 1.0f)};
}

struct UnitAngle {
    float sine;
    float cosine;
};

// This is the full angle 2 pi f / sampleRate, twice the one prewarp takes the tangent of.
UnitAngle unwarpedAngle(float sampleRate, float f)
{
    const float w0 = f * 6.2831855f / sampleRate;
    const elementary::SineCosineF w = elementary::sinCosf(w0);
    return {w.sine, w.cosine};
}

void designPeaking(BiquadCoefficients& out, float sampleRate, float f, float q, float gainDb)
{
    const PrewarpedTerms t = prewarp(sampleRate, f, q);
    // V is the amplitude of |gainDb|: in the numerator for a boost, in the
    // denominator for a cut, so a boost and a cut of one size are inverses.
    const float v = elementary::expf(std::fabs(gainDb) * 0.115129255f);
    const float vn = gainDb < 0.0f ? 1.0f : v;
    const float vd = gainDb < 0.0f ? v : 1.0f;
    // At f itself the terms in p cancel and the gain is vn / vd: +6 dB gives about 1.995 / 1, and
    // -6 dB gives 1 / 1.995.
    const float p = t.kk + 1.0f;
    const float r = 1.0f / std::fmaf(vd, t.kq, p);
    out.b0 = std::fmaf(vn, t.kq, p) * r;
    out.b1 = (2.0f * (t.kk - 1.0f)) * r;
    out.b2 = std::fmaf(-vn, t.kq, p) * r;
    out.a1 = out.b1;
    out.a2 = std::fmaf(-vd, t.kq, p) * r;
}

// Shelf amplitude A = 10^(gainDb / 40) and its square root.
struct ShelfAmplitude {
    float a;
    float sqrtA;
};

ShelfAmplitude shelfAmplitude(float gainDb)
{
    // The exponent is halved because the shelf ends up at A squared: 12 dB gives A = 1.995, and
    // A^2 = 3.98 is 12 dB again.
    const float a = elementary::expf(gainDb * 0.025f * 2.3025851f);
    const float sqrtA = elementary::expf(gainDb * 0.025f * 0.5f * 2.3025851f);
    return {a, sqrtA};
}

void designLowShelf(BiquadCoefficients& out, float sampleRate, float f, float q, float gainDb)
{
    const auto [a, sqrtA] = shelfAmplitude(gainDb);
    const UnitAngle w = unwarpedAngle(sampleRate, f);
    const float alpha = (w.sine * 0.5f) / q;
    const float t = 2.0f * sqrtA * alpha;
    const float ap = a + 1.0f;
    const float am = a - 1.0f;
    // r normalises by the leading denominator term. The gain is A^2 at zero frequency and 1 at
    // half the sample rate.
    const float r = 1.0f / ((ap + am * w.cosine) + t);
    out.b0 = ((ap - am * w.cosine) + t) * r * a;
    out.b1 = (am - ap * w.cosine) * r * (2.0f * a);
    out.b2 = ((ap - am * w.cosine) - t) * r * a;
    out.a1 = (-2.0f * (am + ap * w.cosine)) * r;
    out.a2 = ((ap + am * w.cosine) - t) * r;
}

void designHighShelf(BiquadCoefficients& out, float sampleRate, float f, float q, float gainDb)
{
    const auto [a, sqrtA] = shelfAmplitude(gainDb);
    const UnitAngle w = unwarpedAngle(sampleRate, f);
    const float alpha = (w.sine * 0.5f) / q;
    const float t = 2.0f * sqrtA * alpha;
    const float ap = a + 1.0f;
    const float am = a - 1.0f;
    // The low shelf mirrored in frequency: the cosine changes sign throughout, and b1 and a1 are
    // negated, so A^2 now applies at the top and 1 at zero frequency.
    const float r = 1.0f / ((ap - am * w.cosine) + t);
    out.b0 = ((ap + am * w.cosine) + t) * r * a;
    out.b1 = (ap * w.cosine + am) * r * (-2.0f * a);
    out.b2 = ((ap + am * w.cosine) - t) * r * a;
    out.a1 = (2.0f * (am - ap * w.cosine)) * r;
    out.a2 = ((ap - am * w.cosine) - t) * r;
}

void designAllPass(BiquadCoefficients& out, float sampleRate, float f, float q)
{
    const UnitAngle w = unwarpedAngle(sampleRate, f);
    const float alpha = (w.sine * 0.5f) / q;
    const float onePlusAlpha = 1.0f + alpha;
    const float r = 1.0f / onePlusAlpha;
    // The numerator is the denominator in reverse order, which keeps the magnitude at 1 and
    // changes only the phase. Hence a1 and a2 are copied from b1 and b0.
    out.b0 = (1.0f - alpha) * r;
    out.b1 = (-2.0f * w.cosine) * r;
    out.b2 = onePlusAlpha / onePlusAlpha;  // exactly 1
    out.a1 = out.b1;
    out.a2 = out.b0;
}

// LowPass, HighPass, BandPass and Notch share the denominator of the prewarped
// s^2 + s/q + 1.
void designSecondOrder(BiquadCoefficients& out, FilterType type, float sampleRate, float f, float q)
{
    const PrewarpedTerms t = prewarp(sampleRate, f, q);
    const float m = ((t.kk - 1.0f) + (t.kk - 1.0f)) * t.norm;
    const float n2 = ((t.kk + 1.0f) - t.kq) * t.norm;
    switch (type) {
    case FilterType::LowPass:
        // With kk = 1, kq = 2 and norm = 1/4 this gives 0.25, 0.5, 0.25 over a denominator of 1,
        // so a constant input passes at gain 1.
        out.b0 = t.kk * t.norm;
        out.b1 = 2.0f * out.b0;
        out.b2 = out.b0;
        break;
    case FilterType::HighPass:
        out.b0 = t.norm;
        out.b1 = -2.0f * t.norm;
        out.b2 = t.norm;
        break;
    case FilterType::BandPass:
        out.b0 = t.kq * t.norm;
        out.b1 = 0.0f;
        out.b2 = -out.b0;
        break;
    default:  // Notch
        out.b0 = (t.kk + 1.0f) * t.norm;
        out.b1 = m;
        out.b2 = out.b0;
        break;
    }
    out.a1 = m;
    out.a2 = n2;
}

}  // namespace

void designBiquad(BiquadCoefficients& out, FilterType type, float sampleRate, float frequencyHz,
                  float q, float gainDb)
{
    // The tangent in prewarp has its pole at half the sample rate, so f stops just short of it:
    // 23520 Hz at 48 kHz. The designs divide by q, so it must not be zero.
    const float nyquistGuard = 0.49f * sampleRate;
    float f = frequencyHz;
    if (frequencyHz < 1.0f) {
        f = 1.0f;
    } else if (frequencyHz > nyquistGuard) {
        f = nyquistGuard;
    }

    switch (type) {
    case FilterType::LowPass:
    case FilterType::HighPass:
    case FilterType::BandPass:
    case FilterType::Notch:
        designSecondOrder(out, type, sampleRate, f, q);
        return;
    case FilterType::Peaking:
        designPeaking(out, sampleRate, f, q, gainDb);
        return;
    case FilterType::LowShelf:
        designLowShelf(out, sampleRate, f, q, gainDb);
        return;
    case FilterType::HighShelf:
        designHighShelf(out, sampleRate, f, q, gainDb);
        return;
    case FilterType::AllPass:
        designAllPass(out, sampleRate, f, q);
        return;
    case FilterType::Bypass:
        out = identityCoefficients;
        return;
    }
    // Any other value: leave `out` as the caller filled it.
}

template <>
double BiquadCascadeOf<float, double>::responseDb(double omega) const
{
    // omega is in radians per sample. Section responses multiply as complex numbers, phase
    // included, and the level is taken once from the product.
    const elementary::SineCosine z = elementary::sinCos(omega);
    FrequencyResponse h = sectionResponse(sections[0].coefficients, z.cosine, z.sine);
    for (std::size_t k = 1; k < sectionCount; ++k) {
        h = h * sectionResponse(sections[k].coefficients, z.cosine, z.sine);
    }
    return levelDb(h);
}

}  // namespace velmorra
