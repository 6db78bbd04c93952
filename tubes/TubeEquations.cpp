#include "tubes/TubeEquations.hpp"

#include <cmath>

#include "blocks/ElementaryFunctions.hpp"

namespace velmorra {

double softplus(double x)
{
    return x > 40.0 ? x : elementary::log1p(elementary::exp(x));
}

double triodePlateCurrent(const TriodeParams& p, double vpk, double vgk)
{
    if (vpk <= 0.0) {
        return 0.0;
    }
    const double t = p.kp * (1.0 / p.mu + vgk / std::sqrt(p.kvb + vpk * vpk));
    const double e1 = (vpk / p.kp) * softplus(t);
    if (e1 <= 0.0) {
        return 0.0;
    }
    return 2.0 * elementary::pow(e1, p.ex) / p.kg1;
}

double pentodePlateCurrent(const PentodeParams& p, double vgk, double vg2k, double vpk)
{
    if (vpk <= 0.0 || vg2k <= 0.0) {
        return 0.0;
    }
    const double t = p.kp * (1.0 / p.mu + vgk / vg2k);
    const double e1 = (vg2k / p.kp) * softplus(t);
    if (e1 <= 0.0) {
        return 0.0;
    }
    // The screen and grid set the cathode current; the arctangent shapes the knee
    // of the plate's share of it.
    return (2.0 * elementary::pow(e1, p.ex) / p.kg1) * elementary::atan(vpk / p.kvb);
}

}  // namespace velmorra
