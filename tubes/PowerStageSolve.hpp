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
//
// One sample's solve, step by step, so that the two channels of an instance can
// iterate side by side: their steps are independent, and the processor overlaps
// two long chains of dependent arithmetic where it would otherwise wait. Stepped
// alone or beside another, a solve takes exactly the same steps.
class FeedbackSolve {
public:
    // Set-up and the model at the starting point.
    FeedbackSolve(const PowerStage& stage, double y)
        : stage_(stage),
          y_(y),
          k_(stage.feedbackRatio * stage.outputTransferResistance),
          restDifference_(stage.restCurrentDifference),
          inverseStepDriver_(1.0 / stage.driverTableA.step),
          inverseStepOutputA_(1.0 / stage.outputTableA.step),
          inverseStepOutputB_(1.0 / stage.outputTableB.step),
          halfInverseStepOutputA_(inverseStepOutputA_ * 0.5),
          halfInverseStepOutputB_(inverseStepOutputB_ * 0.5),
          thresholdA_(0.1 * stage.outputTableA.step),
          thresholdB_(0.1 * stage.outputTableB.step),
          // Drive of a side (the coupling's drive with S = -bias) as table read
          // minus offset: (v - Q) + driveScale * bias with v = table - rest.
          offsetA_((stage.driverRestA + stage.couplingA.capacitorState)
                   - stage.couplingA.driveScale * stage.params.biasVoltage),
          offsetB_((stage.driverRestB + stage.couplingB.capacitorState)
                   - stage.couplingB.driveScale * stage.params.biasVoltage),
          previousA_(stage.lastDriveA),
          previousB_(stage.lastDriveB),
          // Every anti-aliased read of the sample steps from the same previous
          // drives, whose antiderivatives the stage keeps with them.
          previousAreaA_(stage.lastAreaA),
          previousAreaB_(stage.lastAreaB)
    {
        // The speaker voltage cannot exceed outputLimit, so the root lies within
        // feedbackRatio * outputLimit of y.
        const double reach = stage.feedbackRatio * stage.outputLimit;
        lo_ = y + (-1e-9 - reach);
        hi_ = y + (reach + 1e-9);
        r_ = stage.lastDriverInput;
        if (r_ < lo_) {
            r_ = lo_;
        } else if (r_ > hi_) {
            r_ = hi_;
        }
        at_ = model(r_);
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
        slope_ = (((probe - y_) - t_) + k_ * model(probe).difference) * 1000000.0;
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
        at_ = model(r_);
        if (++updates_ == PowerStage::maxNewtonUpdates) {
            done_ = true;  // the 30th iterate is used without testing its residual
            return;
        }
        testResidual();
    }

    // Advances the stage's state from the final iterate and returns the speaker
    // voltage. The model at the final r is the last one evaluated: when the
    // residual test ended the solve, the evaluation the test used, the same bits
    // a fresh evaluation would give.
    double finish(PowerStage& stage) const
    {
        const double b = stage.params.biasVoltage;
        stage.newtonUpdates = updates_;
        stage.lastDriverInput = r_;
        stage.couplingA.advance(at_.tableA - stage.driverRestA, -b, at_.driveA);
        stage.couplingB.advance(at_.tableB - stage.driverRestB, -b, at_.driveB);
        stage.lastDriveA = at_.driveA;
        stage.lastDriveB = at_.driveB;
        // The next sample's reads step from these drives; the antiderivatives at
        // them come from this sample's last quotients, or afresh after a midpoint.
        stage.lastAreaA = at_.areaKnownA ? at_.areaA
                                         : stage.outputTableA.antiderivative(at_.driveA, inverseStepOutputA_,
                                                                             halfInverseStepOutputA_);
        stage.lastAreaB = at_.areaKnownB ? at_.areaB
                                         : stage.outputTableB.antiderivative(at_.driveB, inverseStepOutputB_,
                                                                             halfInverseStepOutputB_);
        return stage.outputTransferResistance * at_.difference;
    }

private:
    // The model at driver input r: both phase tables, both side drives and the
    // side-current difference from rest, restCurrentDifference + IB - IA, which
    // times outputTransferResistance is the speaker voltage.
    struct ModelPoint {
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

    ModelPoint model(double r) const
    {
        const PowerStage& s = stage_;
        ModelPoint m;
        // The driver tables share their grid (PowerStage::design).
        LookupTable::valuesOnSharedGrid(s.driverTableA, s.driverTableB, r, inverseStepDriver_, m.tableA, m.tableB);
        m.driveA = m.tableA - offsetA_;
        m.driveB = m.tableB - offsetB_;
        double currentA;
        double currentB;
        if (s.antiAliasing) {
            const LookupTable::AntialiasedRead readA = s.outputTableA.antialiasedRead(
                m.driveA, previousA_, previousAreaA_, inverseStepOutputA_, halfInverseStepOutputA_, thresholdA_);
            const LookupTable::AntialiasedRead readB = s.outputTableB.antialiasedRead(
                m.driveB, previousB_, previousAreaB_, inverseStepOutputB_, halfInverseStepOutputB_, thresholdB_);
            currentA = readA.mean;
            currentB = readB.mean;
            m.areaA = readA.antiderivativeAtX;
            m.areaB = readB.antiderivativeAtX;
            m.areaKnownA = readA.hasAntiderivative;
            m.areaKnownB = readB.hasAntiderivative;
        } else {
            currentA = s.outputTableA.value(m.driveA, inverseStepOutputA_);
            currentB = s.outputTableB.value(m.driveB, inverseStepOutputB_);
        }
        m.difference = (restDifference_ + currentB) - currentA;
        return m;
    }

    // t(r) = r - (y - feedbackRatio * V(r)) at the current iterate.
    void testResidual()
    {
        t_ = (r_ - y_) + k_ * at_.difference;
        done_ = LookupTable::magnitudeBelow(t_, 1e-10);
    }

    const PowerStage& stage_;
    const double y_;
    const double k_;
    const double restDifference_;
    const double inverseStepDriver_;
    const double inverseStepOutputA_;
    const double inverseStepOutputB_;
    const double halfInverseStepOutputA_;
    const double halfInverseStepOutputB_;
    const double thresholdA_;
    const double thresholdB_;
    const double offsetA_;
    const double offsetB_;
    const double previousA_;
    const double previousB_;
    const double previousAreaA_;
    const double previousAreaB_;
    double lo_ = 0.0;
    double hi_ = 0.0;
    double r_ = 0.0;
    double t_ = 0.0;
    double slope_ = 0.0;
    ModelPoint at_;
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
