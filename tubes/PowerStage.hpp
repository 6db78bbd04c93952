#pragma once

#include <cstdint>

#include "blocks/GridCoupling.hpp"
#include "blocks/LookupTable.hpp"
#include "tubes/PowerStageParams.hpp"

namespace velmorra {

// The driver, the push-pull output section and the global feedback of one
// channel, reduced to tables: two driver tables (driver input to phase signal,
// rate independent) and two output tables (side drive to side plate current,
// rebuilt per sample rate).
//
// Use: design(params), then prepare(rate); per sample process(y) or
// processInterleaved, which are defined in tubes/PowerStageSolve.hpp (include
// that header to call them).
struct PowerStage {
    PowerStageParams params = defaultPowerStageParams;
    double driverRestCurrentA = 0.0;        // Ia0, A
    double driverRestCurrentB = 0.0;        // Ib0, A
    double driverRestPlateVoltageA = 0.0;   // Va0, V
    double driverRestPlateVoltageB = 0.0;   // Vb0, V
    double driverRestCathodeVoltage = 0.0;  // Vk0, V
    double driverRestGridVoltage = 0.0;     // Vgk0 of both halves, V
    double feedbackRatio = 0.0;             // share of the speaker voltage fed back
    double outputTransferResistance = 0.0;  // speaker volts per ampere of side-current difference
    double sourceResistanceA = 0.0;         // ohm, half A's plate node, small signal
    double sourceResistanceB = 0.0;         // ohm, half B's plate node
    // The driver tables lie on one grid (the solve reads both with one position).
    LookupTable driverTableA;               // driver input -> phase A signal (V)
    LookupTable driverTableB;               // driver input -> phase B signal (V)
    LookupTable outputTableA;               // side A drive -> side A plate current (A)
    LookupTable outputTableB;               // side B drive -> side B plate current (A)
    GridCoupling couplingA;
    GridCoupling couplingB;
    double outputLimit = 0.0;               // largest speaker voltage magnitude, V
    double restCurrentDifference = 0.0;     // side A minus side B current at rest, A
    double driverRestA = 0.0;               // driverTableA at input 0
    double driverRestB = 0.0;               // driverTableB at input 0
    double lastDriveA = 0.0;                // signal state: previous side A drive
    double lastDriveB = 0.0;                // signal state: previous side B drive
    double lastDriverInput = 0.0;           // signal state: previous solution, next warm start
    // Signal state kept with lastDriveA and lastDriveB: the output tables'
    // antiderivatives there, which every anti-aliased read of the next sample
    // subtracts (read with 1 / step and 0.5 / step, as the solve reads).
    double lastAreaA = 0.0;
    double lastAreaB = 0.0;
    bool antiAliasing = true;               // output tables read through their integrals
    // Newton updates made by the last process call (0 when its starting point
    // already solved the feedback equation); diagnostics only.
    std::uint32_t newtonUpdates = 0;

    friend bool operator==(const PowerStage&, const PowerStage&) = default;

    static constexpr std::uint64_t driverTableCount = 1025;
    static constexpr int maxNewtonUpdates = 30;

    // Driver operating point, source resistances, feedback constants and both
    // driver tables. Throws std::bad_alloc when table storage cannot be had.
    void design(const PowerStageParams& circuit);

    // Output couplings and tables for the rate, rest values, output limit, then
    // reset(). Reuses table storage; throws std::bad_alloc when it cannot be had.
    void prepare(float sampleRate);

    // One side's plate current over its drive, from its prepared coupling.
    void buildOutputTable(LookupTable& table, const GridCoupling& coupling) const;

    // Capacitor states, last drives (with their antiderivatives) and last driver
    // input to rest; no table is changed.
    void reset();

    // One sample: driver signal y (V) to speaker voltage (V), feedback solved.
    inline double process(double y);

    // One sample of each of two stages, exactly as process on each, with the two
    // feedback solves interleaved step by step in scalar registers.
    static inline void processInterleaved(PowerStage& first, double yFirst, PowerStage& second, double ySecond,
                                          double& speakerFirst, double& speakerSecond);
};

// An output table's antiderivative at a drive, read as the solve reads it
// (with the inverse step and half of it): the value the next sample's
// anti-aliased reads subtract.
inline double outputAreaAt(const LookupTable& outputTable, double drive)
{
    const double inverseStep = 1.0 / outputTable.step;
    return outputTable.antiderivative(drive, inverseStep, inverseStep * 0.5);
}

}  // namespace velmorra
