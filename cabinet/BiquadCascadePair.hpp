#pragma once

#include <array>

#include "blocks/Lanes.hpp"
#include "cabinet/Biquad.hpp"

#if defined(VELMORRA_LANES)

namespace velmorra {

// Two cascades run side by side, lane 0 the first and lane 1 the second, with
// BiquadSection's arithmetic in each lane, so each gives the bits it gives
// alone. Holds copies of the coefficients and the memories, taken from the
// cascades; `store` hands the memories back.
struct BiquadCascadePair {
    struct Section {
        FloatLanes b0;
        FloatLanes b1;
        FloatLanes b2;
        FloatLanes negatedA1;  // -a1, exact
        FloatLanes a2;
        FloatLanes z1;
        FloatLanes z2;
    };
    std::array<Section, BiquadCascade::sectionCount> sections;

    VELMORRA_LANES_TARGET BiquadCascadePair(const BiquadCascade& first, const BiquadCascade& second)
    {
        for (std::size_t k = 0; k < sections.size(); ++k) {
            const BiquadSection& a = first.sections[k];
            const BiquadSection& b = second.sections[k];
            const BiquadCoefficients& ca = a.coefficients;
            const BiquadCoefficients& cb = b.coefficients;
            sections[k] = {floatPairOf(ca.b0, cb.b0),   floatPairOf(ca.b1, cb.b1), floatPairOf(ca.b2, cb.b2),
                           floatPairOf(-ca.a1, -cb.a1), floatPairOf(ca.a2, cb.a2), floatPairOf(a.z1, b.z1),
                           floatPairOf(a.z2, b.z2)};
        }
    }

    VELMORRA_LANES_TARGET void store(BiquadCascade& first, BiquadCascade& second) const
    {
        for (std::size_t k = 0; k < sections.size(); ++k) {
            first.sections[k].z1 = sections[k].z1[0];
            first.sections[k].z2 = sections[k].z2[0];
            second.sections[k].z1 = sections[k].z1[1];
            second.sections[k].z2 = sections[k].z2[1];
        }
    }

    // BiquadCascade::process of each lane.
    VELMORRA_LANES_TARGET FloatLanes process(FloatLanes x)
    {
        for (Section& s : sections) {
            const FloatLanes y = fusedMultiplyAdd(s.b0, x, s.z1);
            s.z1 = fusedMultiplyAdd(s.negatedA1, y, fusedMultiplyAdd(s.b1, x, s.z2));
            s.z2 = fusedMultiplyAdd(s.b2, x, -(s.a2 * y));
            x = y;
        }
        return x;
    }
};

}  // namespace velmorra

#endif
