#pragma once

#include <tuple>

#include "blocks/Lanes.hpp"

namespace velmorra {

// One step of a gain glide from `current` towards `target` by `coefficient`,
// landing exactly on the target once the step stalls or the remaining
// difference is below 1e-7: the output level's and the drive's.
template <class Value>
Value glidedGain(Value current, Value target, Value coefficient)
{
    const Value difference = current - target;
    const Value glided = fusedMultiplyAdd(difference, coefficient, target);
    return select(either(glided == current, magnitude(difference) < everyLane<Value>(1e-7f)), target, glided);
}

// The voicing's output scale and the smoothed output level, in single
// precision: the cabinet's output, still in speaker volts, to the output
// sample. A template over its value type: a float, or FloatLanes for two
// channels side by side; constants() and memories() name the fields for
// packing into lanes (blocks/LaneRecords.hpp).
template <class Value>
struct OutputLevelOf {
    Value outputScale = everyLane<Value>(1.0f);  // the selected voicing's output scale
    Value levelCoefficient{};  // the glide's factor per sample
    Value targetGain = everyLane<Value>(1.0f);
    Value currentGain = everyLane<Value>(1.0f);

    friend bool operator==(const OutputLevelOf&, const OutputLevelOf&) = default;

    static auto constants(auto& l) { return std::tie(l.outputScale, l.levelCoefficient, l.targetGain); }
    static auto memories(auto& l) { return std::tie(l.currentGain); }

    // The output sample of the cabinet's output; the level glides one step first.
    Value process(Value cabinet)
    {
        glide();
        return scaled(cabinet, outputScale);
    }

    // The cabinet's output at another voicing's scale and the current level.
    Value scaled(Value cabinet, Value scale) const { return (cabinet * scale) * currentGain; }

    void glide() { currentGain = glidedGain(currentGain, targetGain, levelCoefficient); }
};

}  // namespace velmorra
