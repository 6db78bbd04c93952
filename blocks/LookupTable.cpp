/*
 * Lays out the grid, gives a table its own points before a write, and derives differences and
 * running integrals, which go stale after a resize or new value until integrate() runs again.
 */
#include "blocks/LookupTable.hpp"

#include <algorithm>

namespace velmorra {

void LookupTable::setAlignedDomain(double halfWidth, double centre)
{
    step = halfWidth * 0x1p-11;
    // Rounding up moves the grid down, so the top can fall short: halfWidth 1024 and centre 0.25
    // give step 0.5, ceil(2047.5) = 2048 and a span of -1024 to 1024, not 1024.25.
    start = -std::ceil((halfWidth - centre) / step) * step;
    resize(alignedCount);
}

void LookupTable::resize(std::uint64_t pointCount)
{
    if (!points_ || points_.use_count() > 1 || pointCount != count) {
        std::shared_ptr<TablePoint[]> own = std::make_shared<TablePoint[]>(pointCount);
        const std::uint64_t kept = points_ ? std::min(pointCount, count) : 0;
        std::copy(points_.get(), points_.get() + kept, own.get());
        points_ = std::move(own);
    }
    count = pointCount;
    lastIndex_ = pointCount == 0 ? 0.0 : static_cast<double>(pointCount - 1);
    interiorEnd_ = pointCount < 2 ? 0x1p-1074 : lastIndex_;
}

void LookupTable::ownPoints()
{
    if (points_.use_count() > 1) {
        // The size is unchanged, but resize still copies because the points are shared.
        resize(count);
    }
}

void LookupTable::integrate()
{
    if (count == 0) {
        return;
    }
    ownPoints();
    const double halfStep = 0.5 * step;
    // Taken only after ownPoints(), which may replace the storage.
    TablePoint* p = points_.get();
    p[0].integral = 0.0;
    for (std::uint64_t i = 1; i < count; ++i) {
        p[i - 1].difference = p[i].value - p[i - 1].value;
        p[i].integral = std::fma(halfStep, p[i - 1].value + p[i].value, p[i - 1].integral);
    }
    // The last point has no successor to difference against.
    p[count - 1].difference = 0.0;
}

bool operator==(const LookupTable& a, const LookupTable& b)
{
    if (a.start != b.start || a.step != b.step || a.count != b.count) {
        return false;
    }
    for (std::uint64_t i = 0; i < a.count; ++i) {
        if (!(a.points_[i] == b.points_[i])) {
            return false;
        }
    }
    return true;
}

}  // namespace velmorra
