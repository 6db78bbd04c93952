#include "blocks/LookupTable.hpp"

namespace velmorra {

void LookupTable::setAlignedDomain(double halfWidth, double centre)
{
    step = halfWidth * 0x1p-11;
    start = -std::ceil((halfWidth - centre) / step) * step;
    resize(alignedCount);
}

void LookupTable::resize(std::uint64_t pointCount)
{
    values.resize(pointCount);
    integral.resize(pointCount);
    count = pointCount;
}

void LookupTable::integrate()
{
    if (count == 0) {
        return;
    }
    const double halfStep = 0.5 * step;
    integral[0] = 0.0;
    for (std::uint64_t i = 1; i < count; ++i) {
        integral[i] = std::fma(halfStep, values[i - 1] + values[i], integral[i - 1]);
    }
}

}  // namespace velmorra
