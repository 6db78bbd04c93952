#pragma once

#include <tuple>

#include "blocks/Lanes.hpp"

namespace velmorra {

// The interstage network between the preamp plate and the driver's grid, a
// one-pole high-pass with its divider gain, in single precision:
// y[n] = P y[n-1] + (1 + P) / 2 (u[n] - u[n-1]), u the plate swing times the
// gain. It blocks DC and passes the highest frequencies with the divider's
// gain. A template over its value type: a float, or FloatLanes for two
// channels side by side; constants() and memories() name the fields for
// packing into lanes (blocks/LaneRecords.hpp).
template <class Value>
struct InterstageHighPassOf {
    Value gain{};  // plate swing to high-pass input
    Value pole{};  // P
    Value norm{};  // (1 + P) / 2
    Value output{};
    Value previousInput{};

    friend bool operator==(const InterstageHighPassOf&, const InterstageHighPassOf&) = default;

    static auto constants(auto& h) { return std::tie(h.gain, h.pole, h.norm); }
    static auto memories(auto& h) { return std::tie(h.output, h.previousInput); }

    // The plate swing, narrowed to single precision, to the driver's signal.
    Value process(Value plateSwing)
    {
        const Value u = plateSwing * gain;
        const Value y = fusedMultiplyAdd(norm, u - previousInput, pole * output);
        output = y;
        previousInput = u;
        return y;
    }
};

// One channel's network, with what sets its coefficients.
struct InterstageHighPass : InterstageHighPassOf<float> {
    float cutoffHz = 0.0f;

    friend bool operator==(const InterstageHighPass&, const InterstageHighPass&) = default;

    // Gain and corner for a preamp plate of this output resistance (ohms).
    void design(double plateOutputResistance);
    // Pole and norm for `rate`; the memories stay.
    void prepare(float rate);
    void reset()
    {
        output = 0.0f;
        previousInput = 0.0f;
    }
};

}  // namespace velmorra
