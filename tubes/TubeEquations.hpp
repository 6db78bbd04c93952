#pragma once

// Koren's plate-current laws for a triode and a pentode. Voltages in volts,
// currents in amperes, resistances in ohms. Evaluated only while stages are
// designed or prepared; the per-sample path reads tables built from them.

namespace velmorra {

struct TriodeParams {
    double mu;   // amplification factor
    double ex;   // exponent of the plate-current law
    double kg1;  // plate-current divisor (V^ex per A)
    double kp;   // knee sharpness inside the soft-plus
    double kvb;  // knee constant added to vpk^2 under the root (V^2)
    double rgi;  // grid-cathode resistance once the grid conducts

    friend bool operator==(const TriodeParams&, const TriodeParams&) = default;
};

struct PentodeParams {
    double mu;
    double ex;
    double kg1;
    double kg2;  // screen-current divisor; screen current is not modelled
    double kp;
    double kvb;  // plate-voltage scale of the arctangent knee (V)
    double rgi;

    friend bool operator==(const PentodeParams&, const PentodeParams&) = default;
};

// log(1 + e^x), returning x itself above 40 where the correction is below one ulp.
double softplus(double x);

// Never negative; 0 when the plate is at or below the cathode or the tube is cut off.
double triodePlateCurrent(const TriodeParams& p, double vpk, double vgk);

// Never negative; 0 without positive plate and screen voltages.
double pentodePlateCurrent(const PentodeParams& p, double vgk, double vg2k, double vpk);

}  // namespace velmorra
