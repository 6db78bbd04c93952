// Instances at one sample rate read the same tables; instances at another rate
// have their own; every instance keeps its own signal state and sounds bit for
// bit like an instance running alone, whoever built the tables and whoever is
// cleaned up first.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

constexpr std::size_t phraseFrames = 64 * 188;  // whole blocks of 64

const TablePoint* outputTableOf(const TestHost& host)
{
    return host.instance().amp.channels[0].power.outputTableA.data();
}

// Output hash of `host` over one phrase, in blocks of 64.
std::uint64_t renderHash(TestHost& host, unsigned seed)
{
    const std::vector<float> left = pluckedPhrase(phraseFrames, 48000.0f, 0.9f, seed);
    const std::vector<float> right = pluckedPhrase(phraseFrames, 48000.0f, 0.05f, seed + 1);
    std::vector<float> outL, outR;
    host.render(left, right, 64, outL, outR);
    return fnv1a(outR.data(), outR.size() * sizeof(float), fnv1a(outL.data(), outL.size() * sizeof(float)));
}

std::uint64_t aloneHash(double rate, unsigned seed, float level)
{
    TestHost host(rate);
    host.level = level;
    host.activate();
    return renderHash(host, seed);
}

TEST(SharedTables, SameRateSharesOtherRatesDoNot)
{
    TestHost first(48000.0);
    TestHost second(48000.0);
    TestHost other(44100.0);
    EXPECT_EQ(outputTableOf(first), outputTableOf(second));
    EXPECT_NE(outputTableOf(first), outputTableOf(other));
    EXPECT_TRUE(first.instance().amp == second.instance().amp);
}

TEST(SharedTables, InstancesStayIndependentAndSoundAsIfAlone)
{
    const std::uint64_t alone1 = aloneHash(48000.0, 3, 0.0f);
    const std::uint64_t alone2 = aloneHash(48000.0, 7, -6.0f);

    auto first = std::make_unique<TestHost>(48000.0);
    auto second = std::make_unique<TestHost>(48000.0);
    second->level = -6.0f;
    first->activate();
    second->activate();
    // Played one block each in turn: any state shared between them would show.
    const std::vector<float> left1 = pluckedPhrase(phraseFrames, 48000.0f, 0.9f, 3);
    const std::vector<float> right1 = pluckedPhrase(phraseFrames, 48000.0f, 0.05f, 4);
    const std::vector<float> left2 = pluckedPhrase(phraseFrames, 48000.0f, 0.9f, 7);
    const std::vector<float> right2 = pluckedPhrase(phraseFrames, 48000.0f, 0.05f, 8);
    std::vector<float> outL1, outR1, outL2, outR2;
    for (std::size_t i = 0; i < left1.size(); i += 64) {
        first->runBlock(left1.data() + i, right1.data() + i, 64, outL1, outR1);
        second->runBlock(left2.data() + i, right2.data() + i, 64, outL2, outR2);
    }
    auto hashOf = [](const std::vector<float>& l, const std::vector<float>& r) {
        return fnv1a(r.data(), r.size() * sizeof(float), fnv1a(l.data(), l.size() * sizeof(float)));
    };
    EXPECT_EQ(hashOf(outL1, outR1), alone1);
    EXPECT_EQ(hashOf(outL2, outR2), alone2);

    // The builder goes first; the tables stay with the instances still using them.
    const TablePoint* tables = outputTableOf(*first);
    first.reset();
    auto third = std::make_unique<TestHost>(48000.0);
    EXPECT_EQ(outputTableOf(*third), tables);
    second->activate();
    EXPECT_EQ(renderHash(*second, 3), aloneHash(48000.0, 3, -6.0f));
    third->activate();
    EXPECT_EQ(renderHash(*third, 3), alone1);
}

}  // namespace
}  // namespace velmorra::test
