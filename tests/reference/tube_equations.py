#!/usr/bin/env python3
"""Koren's triode and pentode laws and the soft-plus, in mpmath at 50 digits.

Prints the reference values of tests/tubes/TubeEquationsTest.cpp. The tube
parameters are taken as the doubles the C++ holds (1.4 as the double nearest it).
"""
import mpmath as mp

from koren import pentode, softplus, triode

mp.mp.dps = 50

PREAMP_TRIODE = dict(mu=100, ex=mp.mpf(1.4), kg1=1060, kp=600, kvb=300)
DRIVER_TRIODE = dict(mu=60, ex=mp.mpf(1.35), kg1=460, kp=300, kvb=300)
OUTPUT_PENTODE = dict(mu=mp.mpf(8.7), ex=mp.mpf(1.35), kg1=1460, kp=48, kvb=12)


def show(label, value):
    print("%-40s %s" % (label, mp.nstr(value, 16)))


for x in (0, 3, -30):
    show("softplus(%g)" % x, softplus(mp.mpf(x)))
for name, p, vpk, vgk in (("preamp", PREAMP_TRIODE, 250, -1.5), ("preamp", PREAMP_TRIODE, 100, 0.5),
                          ("preamp", PREAMP_TRIODE, 250, -100), ("driver", DRIVER_TRIODE, 180, -2)):
    show("%s triode vpk %g vgk %g" % (name, vpk, vgk), triode(p, vpk, vgk))
for vgk, vg2k, vpk in ((-30, 400, 300), (-10, 250, 12)):
    show("pentode vgk %g vg2k %g vpk %g" % (vgk, vg2k, vpk), pentode(OUTPUT_PENTODE, vgk, vg2k, vpk))
