#pragma once

#include <cmath>
#include <cstdint>

#include "tubes/PowerStage.hpp"

namespace velmorra {

// The global feedback makes the driver input r implicit:
//     r = y - feedbackRatio * V(r),
// V(r) the speaker voltage the tables give for driver input r. Solved per sample
// by a Newton iteration with a forward-difference slope, safeguarded by a
// shrinking bracket and bisection. The capacitor states and last drives stay
// fixed during the iteration and advance once at the solution.
inline double PowerStage::process(double y)
{
    const double b = params.biasVoltage;
    const double k = feedbackRatio * outputTransferResistance;
    const double restDifference = restCurrentDifference;

    const double inverseStepDriverA = 1.0 / driverTableA.step;
    const double inverseStepDriverB = 1.0 / driverTableB.step;
    const double inverseStepOutputA = 1.0 / outputTableA.step;
    const double inverseStepOutputB = 1.0 / outputTableB.step;
    const double halfInverseStepOutputA = inverseStepOutputA * 0.5;
    const double halfInverseStepOutputB = inverseStepOutputB * 0.5;
    const double thresholdA = 0.1 * outputTableA.step;
    const double thresholdB = 0.1 * outputTableB.step;

    // Drive of a side (the coupling's drive with S = -bias) as table read minus
    // offset: (v - Q) + driveScale * bias with v = table - rest.
    const double heldA = couplingA.capacitorState;
    const double heldB = couplingB.capacitorState;
    const double offsetA = (driverRestA + heldA) - couplingA.driveScale * b;
    const double offsetB = (driverRestB + heldB) - couplingB.driveScale * b;
    const double previousA = lastDriveA;
    const double previousB = lastDriveB;
    const bool smooth = antiAliasing;

    // restCurrentDifference + IB - IA: the side-current difference from rest,
    // which times outputTransferResistance is the speaker voltage.
    auto currentDifference = [&](double driveA, double driveB) {
        double currentA;
        double currentB;
        if (smooth) {
            currentA = outputTableA.antialiased(driveA, previousA, inverseStepOutputA, halfInverseStepOutputA, thresholdA);
            currentB = outputTableB.antialiased(driveB, previousB, inverseStepOutputB, halfInverseStepOutputB, thresholdB);
        } else {
            currentA = outputTableA.value(driveA, inverseStepOutputA);
            currentB = outputTableB.value(driveB, inverseStepOutputB);
        }
        return (restDifference + currentB) - currentA;
    };
    // The model at driver input r: both driver-table reads, both drives and the
    // side-current difference.
    struct Evaluation {
        double tableA;
        double tableB;
        double driveA;
        double driveB;
        double difference;
    };
    auto evaluate = [&](double r) {
        Evaluation at;
        at.tableA = driverTableA.value(r, inverseStepDriverA);
        at.tableB = driverTableB.value(r, inverseStepDriverB);
        at.driveA = at.tableA - offsetA;
        at.driveB = at.tableB - offsetB;
        at.difference = currentDifference(at.driveA, at.driveB);
        return at;
    };

    // The speaker voltage cannot exceed outputLimit, so the root lies within
    // feedbackRatio * outputLimit of y.
    const double reach = feedbackRatio * outputLimit;
    double lo = y + (-1e-9 - reach);
    double hi = y + (reach + 1e-9);
    double r = lastDriverInput;
    if (r < lo) {
        r = lo;
    } else if (r > hi) {
        r = hi;
    }

    std::uint32_t updates = 0;
    bool converged = false;
    Evaluation at = evaluate(r);
    for (;;) {
        const double t = (r - y) + k * at.difference;
        if (std::fabs(t) < 1e-10) {
            converged = true;
            break;
        }
        if (t < 0.0) {
            lo = r;
        } else {
            hi = r;
        }
        const double probe = r + 1e-6;
        const double slope = (((probe - y) - t) + k * evaluate(probe).difference) * 1000000.0;
        r = slope > 0.0 ? r - t / slope : (lo + hi) * 0.5;
        if (!(lo < r && r < hi)) {
            r = (lo + hi) * 0.5;
        }
        if (++updates == maxNewtonUpdates) {
            break;
        }
        at = evaluate(r);
    }
    newtonUpdates = updates;

    // Finish at the solution. A converged loop has just evaluated the model at
    // this r with this state, which gives the same values a fresh evaluation
    // would; after the last update the model is evaluated afresh.
    if (!converged) {
        at = evaluate(r);
    }
    lastDriverInput = r;
    couplingA.advance(at.tableA - driverRestA, -b, at.driveA);
    couplingB.advance(at.tableB - driverRestB, -b, at.driveB);
    const double speaker = outputTransferResistance * at.difference;
    lastDriveA = at.driveA;
    lastDriveB = at.driveB;
    return speaker;
}

}  // namespace velmorra
