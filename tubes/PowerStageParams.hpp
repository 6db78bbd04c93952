#pragma once

#include <cstdint>

#include "tubes/TubeEquations.hpp"

namespace velmorra {

// The driver (long-tailed pair: half A takes the signal, half B's grid is at
// signal ground) and the push-pull output section with its feedback divider.
// 33 words of 64 bits in this order.
struct PowerStageParams {
    TriodeParams driver;              // both driver halves
    double driverSupply;              // V, top of both driver plate resistors
    double plateResistorA;            // ohm
    double plateResistorB;            // ohm
    double cathodeResistor;           // ohm, joined cathodes to the grid-return node
    double tailResistor;              // ohm, below the grid-return node
    double tailReturnResistor;        // ohm, tail to ground
    double gridSourceResistance;      // ohm, in front of grid A once it conducts
    PentodeParams output;             // output tubes
    double plateSupply;               // V
    double screenSupply;              // V
    double biasVoltage;               // V, output grid bias
    double plateToPlateLoad;          // ohm, transformer primary
    double speakerLoad;               // ohm, on the secondary
    std::uint64_t tubesPerSide;       // output tubes in parallel per side
    double couplingCapacitor;         // F, driver plate to output grid
    double gridLeakResistor;          // ohm, output grid to bias
    double gridStopperResistor;       // ohm, in series with each output grid
    double feedbackSeriesResistor;    // ohm, upper leg of the feedback divider
    double feedbackShuntResistor;     // ohm, lower leg
    double driverInputRange;          // V, driver tables cover -range..+range
    double outputDriveHalfSpan;       // V of drive on each side of an output rest drive

    friend bool operator==(const PowerStageParams&, const PowerStageParams&) = default;
};

static_assert(sizeof(PowerStageParams) == 33 * 8);

inline constexpr PowerStageParams defaultPowerStageParams{
    .driver = {60.0, 1.35, 460.0, 300.0, 300.0, 2000.0},
    .driverSupply = 450.0,
    .plateResistorA = 82000.0,
    .plateResistorB = 100000.0,
    .cathodeResistor = 470.0,
    .tailResistor = 22000.0,
    .tailReturnResistor = 47.0,
    .gridSourceResistance = 129000.0,
    .output = {8.7, 1.35, 1460.0, 4500.0, 48.0, 12.0, 1000.0},
    .plateSupply = 460.0,
    .screenSupply = 458.0,
    .biasVoltage = -52.0,
    .plateToPlateLoad = 2000.0,
    .speakerLoad = 4.0,
    .tubesPerSide = 2,
    .couplingCapacitor = 1e-7,
    .gridLeakResistor = 220000.0,
    .gridStopperResistor = 1500.0,
    .feedbackSeriesResistor = 820.0,
    .feedbackShuntResistor = 47.0,
    .driverInputRange = 40.0,
    .outputDriveHalfSpan = 500.0,
};

}  // namespace velmorra
