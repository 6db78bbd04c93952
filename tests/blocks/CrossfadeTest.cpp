#include "blocks/Crossfade.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace velmorra {
namespace {

std::vector<float> weights(Crossfade& fade)
{
    std::vector<float> w;
    while (fade.running()) {
        w.push_back(fade.next());
    }
    return w;
}

TEST(Crossfade, RisesSmoothlyFromZeroToExactlyOne)
{
    for (std::uint32_t length : {1u, 2u, 7u, 960u, 15360u}) {
        Crossfade fade;
        fade.setLength(length);
        EXPECT_FALSE(fade.running());
        fade.start();
        const std::vector<float> w = weights(fade);
        ASSERT_EQ(w.size(), length);
        EXPECT_EQ(w.back(), 1.0f) << length;
        for (std::size_t k = 1; k < w.size(); ++k) {
            EXPECT_GE(w[k], w[k - 1]) << length << " sample " << k;  // lands flat: the last may round to 1
        }
        // smoothstep: w(k) + w(length - k) = 1, and it leaves 0 with zero slope
        for (std::size_t k = 1; k < length; ++k) {
            EXPECT_NEAR(w[k - 1] + w[length - k - 1], 1.0f, 2e-7f) << length << " sample " << k;
        }
        if (length >= 960) {
            EXPECT_LT(w[0], 1e-5f);
        }
    }
}

// Turned round, the fade goes back through the mixes it came by: the weight of
// what is now incoming continues from one minus the last weight it had.
TEST(Crossfade, TurnedRoundContinuesFromTheMixItReached)
{
    for (std::uint32_t turn : {0u, 1u, 300u, 959u}) {
        Crossfade fade;
        fade.setLength(960);
        fade.start();
        float last = 0.0f;
        for (std::uint32_t k = 0; k < turn; ++k) {
            last = fade.next();
        }
        fade.reverse();
        EXPECT_EQ(fade.remaining(), turn);
        if (turn > 0) {
            const float next = fade.next();
            EXPECT_NEAR(next, 1.0f - last, 0.005f) << turn;
            EXPECT_GE(next, 1.0f - last - 1e-6f) << turn;  // moving the right way
        }
    }
}

TEST(Crossfade, LengthFromSecondsAtTheRate)
{
    EXPECT_EQ(fadeLength(48000.0f, 0.02f), 960u);
    EXPECT_EQ(fadeLength(44100.0f, 0.02f), 882u);
    EXPECT_EQ(fadeLength(768000.0f, 0.02f), 15360u);
    EXPECT_EQ(fadeLength(8000.0f, 1e-6f), 1u);
    Crossfade fade;
    fade.setLength(0);
    EXPECT_EQ(fade.length, 1u);
}

}  // namespace
}  // namespace velmorra
