// instantiate builds each table once and copies the left channel into the
// right one; the channels it hands over must be, bit for bit, those of the
// step-by-step construction: each channel built for 48000 Hz at the spread
// default, then prepared for the host's rate.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <type_traits>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

template <class T>
void expectSameBits(const T& a, const T& b, const std::string& what)
{
    static_assert(std::is_trivially_copyable_v<T>);
    EXPECT_EQ(std::memcmp(&a, &b, sizeof(T)), 0) << what;
}

void expectSameTable(const LookupTable& a, const LookupTable& b, const std::string& what)
{
    expectSameBits(a.start, b.start, what + ".start");
    expectSameBits(a.step, b.step, what + ".step");
    ASSERT_EQ(a.count, b.count) << what;
    ASSERT_EQ(a.values.size(), b.values.size()) << what;
    ASSERT_EQ(a.integral.size(), b.integral.size()) << what;
    EXPECT_EQ(std::memcmp(a.values.data(), b.values.data(), a.values.size() * sizeof(double)), 0) << what;
    EXPECT_EQ(std::memcmp(a.integral.data(), b.integral.data(), a.integral.size() * sizeof(double)), 0) << what;
}

void expectSameChannel(const AmpChannel& a, const AmpChannel& b, const std::string& what)
{
    expectSameBits(a.side, b.side, what + " side");
    expectSameBits(a.outputScale, b.outputScale, what + " outputScale");
    expectSameBits(a.sampleRate, b.sampleRate, what + " sampleRate");
    expectSameBits(a.levelSmoothingMs, b.levelSmoothingMs, what + " levelSmoothingMs");
    expectSameBits(a.levelCoefficient, b.levelCoefficient, what + " levelCoefficient");
    expectSameBits(a.targetGain, b.targetGain, what + " targetGain");
    expectSameBits(a.currentGain, b.currentGain, what + " currentGain");

    const PreampStage& p = a.preamp;
    const PreampStage& q = b.preamp;
    expectSameBits(p.params, q.params, what + " preamp.params");
    expectSameBits(p.restCurrent, q.restCurrent, what + " preamp.restCurrent");
    expectSameBits(p.restPlateVoltage, q.restPlateVoltage, what + " preamp.restPlateVoltage");
    expectSameBits(p.restCathodeVoltage, q.restCathodeVoltage, what + " preamp.restCathodeVoltage");
    expectSameBits(p.rate, q.rate, what + " preamp.rate");
    expectSameBits(p.coupling, q.coupling, what + " preamp.coupling");
    expectSameTable(p.plateTable, q.plateTable, what + " preamp.plateTable");
    expectSameTable(p.currentTable, q.currentTable, what + " preamp.currentTable");
    expectSameBits(p.restPlateSwing, q.restPlateSwing, what + " preamp.restPlateSwing");
    expectSameBits(p.restTableCurrent, q.restTableCurrent, what + " preamp.restTableCurrent");
    expectSameBits(p.cathodeStep, q.cathodeStep, what + " preamp.cathodeStep");
    expectSameBits(p.cathodeDenominator, q.cathodeDenominator, what + " preamp.cathodeDenominator");
    expectSameBits(p.cathodeDeviation, q.cathodeDeviation, what + " preamp.cathodeDeviation");
    expectSameBits(p.previousDrive, q.previousDrive, what + " preamp.previousDrive");
    expectSameBits(p.antiAliasing, q.antiAliasing, what + " preamp.antiAliasing");

    const PowerStage& s = a.power;
    const PowerStage& t = b.power;
    expectSameBits(s.params, t.params, what + " power.params");
    expectSameBits(s.driverRestCurrentA, t.driverRestCurrentA, what + " power.driverRestCurrentA");
    expectSameBits(s.driverRestCurrentB, t.driverRestCurrentB, what + " power.driverRestCurrentB");
    expectSameBits(s.driverRestPlateVoltageA, t.driverRestPlateVoltageA, what + " power.driverRestPlateVoltageA");
    expectSameBits(s.driverRestPlateVoltageB, t.driverRestPlateVoltageB, what + " power.driverRestPlateVoltageB");
    expectSameBits(s.driverRestCathodeVoltage, t.driverRestCathodeVoltage, what + " power.driverRestCathodeVoltage");
    expectSameBits(s.driverRestGridVoltage, t.driverRestGridVoltage, what + " power.driverRestGridVoltage");
    expectSameBits(s.feedbackRatio, t.feedbackRatio, what + " power.feedbackRatio");
    expectSameBits(s.outputTransferResistance, t.outputTransferResistance, what + " power.outputTransferResistance");
    expectSameBits(s.sourceResistanceA, t.sourceResistanceA, what + " power.sourceResistanceA");
    expectSameBits(s.sourceResistanceB, t.sourceResistanceB, what + " power.sourceResistanceB");
    expectSameTable(s.driverTableA, t.driverTableA, what + " power.driverTableA");
    expectSameTable(s.driverTableB, t.driverTableB, what + " power.driverTableB");
    expectSameTable(s.outputTableA, t.outputTableA, what + " power.outputTableA");
    expectSameTable(s.outputTableB, t.outputTableB, what + " power.outputTableB");
    expectSameBits(s.couplingA, t.couplingA, what + " power.couplingA");
    expectSameBits(s.couplingB, t.couplingB, what + " power.couplingB");
    expectSameBits(s.outputLimit, t.outputLimit, what + " power.outputLimit");
    expectSameBits(s.restCurrentDifference, t.restCurrentDifference, what + " power.restCurrentDifference");
    expectSameBits(s.driverRestA, t.driverRestA, what + " power.driverRestA");
    expectSameBits(s.driverRestB, t.driverRestB, what + " power.driverRestB");
    expectSameBits(s.lastDriveA, t.lastDriveA, what + " power.lastDriveA");
    expectSameBits(s.lastDriveB, t.lastDriveB, what + " power.lastDriveB");
    expectSameBits(s.lastDriverInput, t.lastDriverInput, what + " power.lastDriverInput");
    expectSameBits(s.antiAliasing, t.antiAliasing, what + " power.antiAliasing");

    expectSameBits(a.couplingPole, b.couplingPole, what + " couplingPole");
    expectSameBits(a.couplingNorm, b.couplingNorm, what + " couplingNorm");
    expectSameBits(a.couplingOutput, b.couplingOutput, what + " couplingOutput");
    expectSameBits(a.couplingPrevInput, b.couplingPrevInput, what + " couplingPrevInput");
    expectSameBits(a.cascade, b.cascade, what + " cascade");
    expectSameBits(a.designRate, b.designRate, what + " designRate");
    expectSameBits(a.couplingGain, b.couplingGain, what + " couplingGain");
    expectSameBits(a.couplingCutoffHz, b.couplingCutoffHz, what + " couplingCutoffHz");
    expectSameBits(a.cabinetIndex, b.cabinetIndex, what + " cabinetIndex");
    expectSameBits(a.spread, b.spread, what + " spread");
}

TEST(Instantiate, ChannelsAreThoseOfTheStepByStepConstructionBitForBit)
{
    for (double rate : {48000.0, 44100.0, 96000.0}) {
        std::array<AmpChannel, 2> reference;
        reference[0].build(ChannelSide::left, 48000.0f, 1.0f);
        reference[1].build(ChannelSide::right, 48000.0f, 1.0f);
        for (AmpChannel& channel : reference) {
            channel.prepare(static_cast<float>(rate));
        }

        TestHost host(rate);
        const std::string at = std::to_string(static_cast<int>(rate)) + " Hz channel ";
        expectSameChannel(host.instance().amp.channels[0], reference[0], at + "0");
        expectSameChannel(host.instance().amp.channels[1], reference[1], at + "1");
        // Copied, not shared.
        EXPECT_NE(host.instance().amp.channels[0].power.outputTableA.values.data(),
                  host.instance().amp.channels[1].power.outputTableA.values.data());
    }
}

}  // namespace
}  // namespace velmorra::test
