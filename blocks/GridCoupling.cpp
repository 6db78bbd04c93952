#include "blocks/GridCoupling.hpp"

namespace velmorra {

void GridCoupling::prepare(double rate)
{
    capacitorResistance = 1.0 / (rate * capacitance);
    seriesResistance = capacitorResistance + sourceResistance;
    cutoffGain = gridLeak / (seriesResistance + gridLeak);
    // node admittance: through the conducting grid path and the leak
    conductingGain = 1.0 / (seriesResistance * (1.0 / (gridStopper + gridResistance) + 1.0 / gridLeak) + 1.0);
    gridDivider = gridResistance / (gridResistance + gridStopper);
    driveScale = (1.0 / gridLeak) * seriesResistance + 1.0;
}

}  // namespace velmorra
