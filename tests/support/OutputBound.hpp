#pragma once

namespace velmorra::test {

// No output sample can exceed this magnitude, whatever the input and controls.
// The speaker voltage is bounded by the power stage's outputLimit (39.94 V at
// most over 8 kHz to 768 kHz), the cabinet cascade is linear with a peak gain at
// most the sum of its impulse response's magnitudes (5.17 at worst, over both
// voicings, spreads 0 to 2 in steps of 0.1, both sides and those rates), the
// voicing scale is 0.00767 at most and the level 10^(12/20) = 3.98: together
// 6.31. A spread change keeps the filter memories under new coefficients, whose
// transient is not covered by that figure, so the bound leaves a factor of 2.5.
// (Figures from the designed cascades' impulse responses summed over 20 s.)
inline constexpr float outputBound = 16.0f;

}  // namespace velmorra::test
