#pragma once

#include "blocks/ElementaryFunctions.hpp"
#include "tubes/TubeEquations.hpp"

namespace velmorra {

// Koren's pentode with its grid and screen voltages held fixed while the plate
// voltage varies, as on an output tube's load line. Grid and screen alone set
// the cathode-current factor 2 * E1^ex / kg1, so it is computed once; each plate
// voltage then costs one arctangent. current(vpk) returns exactly the bits of
// pentodePlateCurrent(p, vgk, vg2k, vpk).
class PentodePlateSweep {
public:
    PentodePlateSweep(const PentodeParams& p, double vgk, double vg2k) : kvb_(p.kvb)
    {
        if (vg2k <= 0.0) {
            return;
        }
        const double t = p.kp * (1.0 / p.mu + vgk / vg2k);
        const double e1 = (vg2k / p.kp) * softplus(t);
        if (e1 <= 0.0) {
            return;
        }
        conducting_ = true;
        cathodeFactor_ = 2.0 * elementary::pow(e1, p.ex) / p.kg1;
    }

    double current(double vpk) const
    {
        if (vpk <= 0.0 || !conducting_) {
            return 0.0;
        }
        return cathodeFactor_ * elementary::atan(vpk / kvb_);
    }

private:
    double kvb_;
    double cathodeFactor_ = 0.0;
    bool conducting_ = false;
};

}  // namespace velmorra
