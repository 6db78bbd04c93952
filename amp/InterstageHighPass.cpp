#include "amp/InterstageHighPass.hpp"

#include <cmath>

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

// The fixed network: the preamp plate (its swing v behind its output
// resistance rOut) feeds a node through 220 kOhm, and an equal leg, rOut +
// 220 kOhm, joins the node to signal ground. The node is thus v / 2 behind
// (rOut + 220 kOhm) / 2, the "half of". A 1 nF capacitor couples it to the
// driver's 1 MOhm grid leak, so the network is a one-pole high-pass with
// R = 1 MOhm + (rOut + 220 kOhm) / 2 around the capacitor, corner
// 1 / (2 pi R 1 nF) and passband gain 1/2 * 1 MOhm / R = 500 kOhm / R.
void InterstageHighPass::design(double plateOutputResistance)
{
    const double r = 1000000.0 + (plateOutputResistance + 220000.0) / 2.0;
    gain = static_cast<float>(500000.0 / r);
    cutoffHz = static_cast<float>(159154943.09189534 / r);  // 1 / (2 pi R 1 nF)
}

void InterstageHighPass::prepare(float rate)
{
    pole = elementary::expf(cutoffHz * -6.2831855f / rate);
    norm = (pole + 1.0f) * 0.5f;
}

}  // namespace velmorra
