// instantiate builds each table once and copies the left channel into the
// right one; the channels it hands over must equal, field by field and table
// point by table point, those of the step-by-step construction: each channel
// built for 48000 Hz at the spread default, then prepared for the host's rate.

#include <gtest/gtest.h>

#include <string>

#include "TestHost.hpp"

namespace velmorra::test {
namespace {

TEST(Instantiate, ChannelsEqualThoseOfTheStepByStepConstruction)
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
        EXPECT_TRUE(host.instance().amp.channels[0] == reference[0]) << at << "0";
        EXPECT_TRUE(host.instance().amp.channels[1] == reference[1]) << at << "1";
        EXPECT_FALSE(reference[0] == reference[1]) << "the sides and so the cabinets differ";
        // The right channel reads the left one's tables.
        EXPECT_EQ(host.instance().amp.channels[0].power.outputTableA.data(),
                  host.instance().amp.channels[1].power.outputTableA.data());
    }
}

}  // namespace
}  // namespace velmorra::test
