#!/usr/bin/env python3
"""The grid coupling network's coefficients and capacitor updates, in mpmath at
40 digits, for the figures of tests/blocks/GridCouplingTest.cpp.

The network: a source with resistance Rsource drives the coupling capacitor C
(backward Euler: Rc = 1 / (rate C) in series with its held voltage); the node
returns through the grid leak Rg and reaches the grid through Rstop, and the
grid conducts through Rgrid once it is positive.
"""
import mpmath as mp

mp.mp.dps = 40

# Rsource, C, Rg, Rstop, Rgrid, rate: the preamp's input, an output tube's grid.
NETWORKS = {"preamp": (3332200, 2.2e-8, 149900, 0, 2000, 48000),
            "output grid": (62000, 1e-7, 220000, 1500, 1000, 44100)}


def coefficients(rsource, c, rg, rstop, rgrid, rate):
    rc = 1 / (mp.mpf(rate) * mp.mpf(c))
    rs = rc + rsource
    return {"capacitor resistance": rc, "series resistance": rs, "cut-off gain": rg / (rg + rs),
            "conducting gain": 1 / (1 + rs * (mp.mpf(1) / rg + mp.mpf(1) / (rstop + rgrid))),
            "grid divider": mp.mpf(rgrid) / (rgrid + rstop), "drive scale": 1 + rs / rg}


for name, network in NETWORKS.items():
    print(name + ":")
    for label, value in coefficients(*network).items():
        print("  %-22s %s" % (label, mp.nstr(value, 17)))

k = coefficients(*NETWORKS["preamp"])
rc, rs, rg = k["capacitor resistance"], k["series resistance"], NETWORKS["preamp"][2]
# One update from rest with v = 10 V and S = 0, by the drive's branch.
print("preamp, v = 10 from rest: cut off Q' = %s" % mp.nstr(rc * 10 / (rs + rg), 17))
print("  conducting, smallest drive: Q' = %s" % mp.nstr(rc * 10 / rs, 17))
print("  conducting, drive 10: Q' = %s" % mp.nstr(rc * (10 - k["conducting gain"] * 10) / rs, 17))
print("preamp gap ratio per sample without grid current: %s" % mp.nstr(1 - rc / (rs + rg), 16))
