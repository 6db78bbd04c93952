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

// The model at one driver input r: both phase tables, both side drives and the
// side-current difference from rest, restCurrentDifference + IB - IA, which
// times outputTransferResistance is the speaker voltage.
struct FeedbackModelPoint {
    double tableA = 0.0;
    double tableB = 0.0;
    double driveA = 0.0;
    double driveB = 0.0;
    double difference = 0.0;
    // The output tables' antiderivatives at the drives, where a quotient
    // computed them (not after a midpoint read).
    double areaA = 0.0;
    double areaB = 0.0;
    bool areaKnownA = false;
    bool areaKnownB = false;
};

// The model of one sample: the stage's tables with the state as the sample
// begins, and everything constant within the sample worked out once.
struct FeedbackModel {
    explicit FeedbackModel(const PowerStage& powerStage)
        : stage(powerStage),
          k(powerStage.feedbackRatio * powerStage.outputTransferResistance),
          restDifference(powerStage.restCurrentDifference),
          inverseStepDriver(1.0 / powerStage.driverTableA.step),
          inverseStepOutputA(1.0 / powerStage.outputTableA.step),
          inverseStepOutputB(1.0 / powerStage.outputTableB.step),
          halfInverseStepOutputA(inverseStepOutputA * 0.5),
          halfInverseStepOutputB(inverseStepOutputB * 0.5),
          thresholdA(0.1 * powerStage.outputTableA.step),
          thresholdB(0.1 * powerStage.outputTableB.step),
          // Drive of a side (the coupling's drive with S = -bias) as table read
          // minus offset: (v - Q) + driveScale * bias with v = table - rest.
          offsetA((powerStage.driverRestA + powerStage.couplingA.capacitorState)
                  - powerStage.couplingA.driveScale * powerStage.params.biasVoltage),
          offsetB((powerStage.driverRestB + powerStage.couplingB.capacitorState)
                  - powerStage.couplingB.driveScale * powerStage.params.biasVoltage),
          previousA(powerStage.lastDriveA),
          previousB(powerStage.lastDriveB),
          // Every anti-aliased read of the sample steps from the same previous
          // drives, whose antiderivatives the stage keeps with them.
          previousAreaA(powerStage.lastAreaA),
          previousAreaB(powerStage.lastAreaB)
    {
    }

    FeedbackModelPoint at(double r) const
    {
        const PowerStage& s = stage;
        FeedbackModelPoint m;
        // The driver tables share their grid (PowerStage::design).
        s.driverTableA.multiplyingView(inverseStepDriver, 0.0, 0.0)
            .valuesOnSharedGrid(s.driverTableB.multiplyingView(inverseStepDriver, 0.0, 0.0), r, m.tableA, m.tableB);
        m.driveA = m.tableA - offsetA;
        m.driveB = m.tableB - offsetB;
        double currentA;
        double currentB;
        if (s.antiAliasing) {
            const AntialiasedReadOf<double> readA =
                s.outputTableA.multiplyingView(inverseStepOutputA, halfInverseStepOutputA, thresholdA)
                    .antialiasedRead(m.driveA, previousA, previousAreaA);
            const AntialiasedReadOf<double> readB =
                s.outputTableB.multiplyingView(inverseStepOutputB, halfInverseStepOutputB, thresholdB)
                    .antialiasedRead(m.driveB, previousB, previousAreaB);
            currentA = readA.mean;
            currentB = readB.mean;
            m.areaA = readA.antiderivativeAtX;
            m.areaB = readB.antiderivativeAtX;
            m.areaKnownA = readA.hasAntiderivative;
            m.areaKnownB = readB.hasAntiderivative;
        } else {
            currentA = s.outputTableA.value(m.driveA, inverseStepOutputA);
            currentB = s.outputTableB.value(m.driveB, inverseStepOutputB);
        }
        m.difference = (restDifference + currentB) - currentA;
        return m;
    }

    const PowerStage& stage;
    const double k;
    const double restDifference;
    const double inverseStepDriver;
    const double inverseStepOutputA;
    const double inverseStepOutputB;
    const double halfInverseStepOutputA;
    const double halfInverseStepOutputB;
    const double thresholdA;
    const double thresholdB;
    const double offsetA;
    const double offsetB;
    const double previousA;
    const double previousB;
    const double previousAreaA;
    const double previousAreaB;
};

// The speaker voltage cannot exceed outputLimit, so the root lies within
// feedbackRatio * outputLimit of y: the bracket's ends.
inline double bracketLow(const PowerStage& stage, double y)
{
    return y + (-1e-9 - stage.feedbackRatio * stage.outputLimit);
}
inline double bracketHigh(const PowerStage& stage, double y)
{
    return y + (stage.feedbackRatio * stage.outputLimit + 1e-9);
}

// Advances the stage's state from the final iterate r, where the model was last
// evaluated as `at` after `updates` Newton updates, and returns the speaker
// voltage. When the residual test ended the solve, `at` is the evaluation the
// test used: the same bits a fresh evaluation would give.
inline double finishFeedbackSolve(PowerStage& stage, double r, const FeedbackModelPoint& at, std::uint32_t updates)
{
    const double b = stage.params.biasVoltage;
    stage.newtonUpdates = updates;
    stage.lastDriverInput = r;
    stage.couplingA.advance(at.tableA - stage.driverRestA, -b, at.driveA);
    stage.couplingB.advance(at.tableB - stage.driverRestB, -b, at.driveB);
    stage.lastDriveA = at.driveA;
    stage.lastDriveB = at.driveB;
    // The next sample's reads step from these drives; the antiderivatives at
    // them come from this sample's last quotients, or afresh after a midpoint.
    stage.lastAreaA = at.areaKnownA ? at.areaA : outputAreaAt(stage.outputTableA, at.driveA);
    stage.lastAreaB = at.areaKnownB ? at.areaB : outputAreaAt(stage.outputTableB, at.driveB);
    return stage.outputTransferResistance * at.difference;
}

// One sample's solve, step by step, so that the two channels of an instance can
// iterate side by side: their steps are independent, and the processor overlaps
// two long chains of dependent arithmetic where it would otherwise wait. Stepped
// alone or beside another, a solve takes exactly the same steps.
class FeedbackSolve {
public:
    // Set-up and the model at the starting point.
    FeedbackSolve(const PowerStage& stage, double y)
        : model_(stage),
          y_(y),
          lo_(bracketLow(stage, y)),
          hi_(bracketHigh(stage, y)),
          r_(stage.lastDriverInput)
    {
        if (r_ < lo_) {
            r_ = lo_;
        } else if (r_ > hi_) {
            r_ = hi_;
        }
        at_ = model_.at(r_);
        testResidual();
    }

    bool done() const { return done_; }

    // One Newton update and the model at the new iterate, in three parts that a
    // caller stepping two solves side by side interleaves: slope, step, evaluate.
    void update()
    {
        measureSlope();
        step();
        evaluate();
    }

    // The forward-difference slope at the current iterate (needs its residual).
    void measureSlope()
    {
        const double probe = r_ + 1e-6;
        slope_ = (((probe - y_) - t_) + model_.k * model_.at(probe).difference) * 1000000.0;
    }

    // Shrinks the bracket with the residual's sign and takes the Newton step, or
    // bisects.
    void step()
    {
        // The residual's sign is as good as random: selects, not a branch.
        const bool below = t_ < 0.0;
        lo_ = below ? r_ : lo_;
        hi_ = below ? hi_ : r_;
        r_ = slope_ > 0.0 ? r_ - t_ / slope_ : (lo_ + hi_) * 0.5;
        if (!(lo_ < r_ && r_ < hi_)) {
            r_ = (lo_ + hi_) * 0.5;
        }
    }

    // The model at the new iterate and, before the 30th update, its residual.
    void evaluate()
    {
        at_ = model_.at(r_);
        if (++updates_ == PowerStage::maxNewtonUpdates) {
            done_ = true;  // the 30th iterate is used without testing its residual
            return;
        }
        testResidual();
    }

    double finish(PowerStage& stage) const { return finishFeedbackSolve(stage, r_, at_, updates_); }

private:
    // t(r) = r - (y - feedbackRatio * V(r)) at the current iterate.
    void testResidual()
    {
        t_ = (r_ - y_) + model_.k * at_.difference;
        done_ = LookupTable::magnitudeBelow(t_, 1e-10);
    }

    const FeedbackModel model_;
    const double y_;
    double lo_;
    double hi_;
    double r_;
    double t_ = 0.0;
    double slope_ = 0.0;
    FeedbackModelPoint at_;
    std::uint32_t updates_ = 0;
    bool done_ = false;
};

inline double PowerStage::process(double y)
{
    FeedbackSolve solve(*this, y);
    while (!solve.done()) {
        solve.update();
    }
    return solve.finish(*this);
}

inline void PowerStage::processPair(PowerStage& first, double yFirst, PowerStage& second, double ySecond,
                                    double& speakerFirst, double& speakerSecond)
{
    FeedbackSolve a(first, yFirst);
    FeedbackSolve b(second, ySecond);
    while (!a.done() && !b.done()) {
        a.measureSlope();
        b.measureSlope();
        a.step();
        b.step();
        a.evaluate();
        b.evaluate();
    }
    while (!a.done()) {
        a.update();
    }
    while (!b.done()) {
        b.update();
    }
    speakerFirst = a.finish(first);
    speakerSecond = b.finish(second);
}

}  // namespace velmorra
