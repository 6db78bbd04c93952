#!/usr/bin/env python3
"""The driver and the push-pull output stage worked out from the circuit, apart
from the C++: Koren's equations in mpmath, every solve a plain bisection.

Prints the figures of tests/tubes/PowerStageTest.cpp (operating point, source
resistances, driver table points, output table figures, rest drives) and of
tests/tubes/PowerStageSolveTest.cpp (the closed-loop small-signal gain).
"""
import mpmath as mp

import koren

mp.mp.dps = 25
STEPS = 96  # halvings per solve: brackets of at most a few hundred volts to 1e-26

# Circuit record (doubles as the C++ holds them).
MU, EX, KG1, KP, KVB, RGI = 60, mp.mpf(1.35), 460, 300, 300, 2000
SUPPLY, RA, RB, RK, RTAIL, RRET, RSRC = 450, 82000, 100000, 470, 22000, 47, 129000
P_MU, P_EX, P_KG1, P_KP, P_KVB, P_RGI = mp.mpf(8.7), mp.mpf(1.35), 1460, 48, 12, 1000
PLATE, SCREEN, BIAS, PP_LOAD, SPEAKER, PER_SIDE = 460, 458, -52, 2000, 4, 2
CC, RLEAK, RSTOP, RFS, RFP, RANGE, HALF_SPAN = mp.mpf(1e-7), 220000, 1500, 820, 47, 40, 500


DRIVER = dict(mu=MU, ex=EX, kg1=KG1, kp=KP, kvb=KVB)
OUTPUT = dict(mu=P_MU, ex=P_EX, kg1=P_KG1, kp=P_KP, kvb=P_KVB)


def triode(vpk, vgk):
    return koren.triode(DRIVER, vpk, vgk)


def pentode(vgk, vg2k, vpk):
    return koren.pentode(OUTPUT, vgk, vg2k, vpk)


def bisect(f, lo, hi, steps=STEPS):
    return koren.bisect(f, lo, hi, steps)


rt = (RK + RTAIL) + RRET
ral = 1 / (mp.mpf(1) / RA + mp.mpf(1) / RLEAK)
rbl = 1 / (mp.mpf(1) / RB + mp.mpf(1) / RLEAK)


def pair_currents(i):
    vk, vgk = i * rt, -RK * i
    e = SUPPLY - vk
    ia = bisect(lambda x: x - triode(e - RA * x, vgk), 0, mp.mpf(SUPPLY) / RA)
    ib = bisect(lambda x: x - triode(e - RB * x, vgk), 0, mp.mpf(SUPPLY) / RB)
    return ia, ib


tail0 = bisect(lambda i: i - sum(pair_currents(i)), 0, 2 * mp.mpf(SUPPLY) / min(RA, RB), steps=80)
ia0, ib0 = pair_currents(tail0)
va0, vb0, vk0, vgk0 = SUPPLY - ia0 * RA, SUPPLY - ib0 * RB, rt * tail0, -RK * tail0


def source_resistance(vp, rp):
    vpk = vp - vk0
    di = triode(vpk + mp.mpf("0.01"), vgk0) - triode(vpk - mp.mpf("0.01"), vgk0)
    return 1 / (50 * di + mp.mpf(1) / rp)


rsa, rsb = source_resistance(va0, RA), source_resistance(vb0, RB)
ka, kb = (rsa + RLEAK) / RLEAK, (rsb + RLEAK) / RLEAK
print("driver: Ia0 %s A, Ib0 %s A, Va0 %s V, Vb0 %s V, Vk0 %s V, Vgk0 %s V" % tuple(
    mp.nstr(x, 15) for x in (ia0, ib0, va0, vb0, vk0, vgk0)))
print("source resistances: A %s ohm, B %s ohm" % (mp.nstr(rsa, 15), mp.nstr(rsb, 15)))
print("cut-off plateau of table A, kA Ia0 RaL: %s V" % mp.nstr(ka * ia0 * ral, 14))


def plate_voltages(i, v):
    vk, dvk = rt * i, (i - (ia0 + ib0)) * rt
    vgka = (vgk0 + v) - dvk
    if vgka > 0:
        vgka *= mp.mpf(RGI) / (RGI + RSRC)
    vgkb = vgk0 - dvk
    va = bisect(lambda x: (x - va0) / ral - ia0 + triode(x - vk, vgka), vk, va0 + ia0 * ral)
    vb = bisect(lambda x: (x - vb0) / rbl - ib0 + triode(x - vk, vgkb), vk, vb0 + ib0 * rbl)
    return va, vb


def phases(v):
    isum = ia0 + ib0

    def balance(i):
        va, vb = plate_voltages(i, v)
        return i - isum + (va - va0) / ral + (vb - vb0) / rbl

    va, vb = plate_voltages(bisect(balance, 0, 4 * isum, steps=80), v)
    return ka * (va - va0), kb * (vb - vb0)


step = mp.mpf(RANGE) / 512
for index in (0, 499, 525, 640, 1024):
    a, b = phases(-RANGE + step * index)
    print("driver table point %4d (input %+.6f V): A %s, B %s" % (index, float(-RANGE + step * index),
                                                                  mp.nstr(a, 12), mp.nstr(b, 12)))


def coupling(rate, rs):
    rc = 1 / (mp.mpf(rate) * CC)
    series = rc + rs
    return {"cutoff": RLEAK / (series + RLEAK), "drive_scale": 1 + series / RLEAK,
            "conducting": 1 / (series * (mp.mpf(1) / (RSTOP + P_RGI) + mp.mpf(1) / RLEAK) + 1),
            "divider": mp.mpf(P_RGI) / (P_RGI + RSTOP)}


def side_current(c, e):
    vgk = e * c["cutoff"] if e <= 0 else e * (c["conducting"] * c["divider"])
    load = mp.mpf(PP_LOAD) / 4
    return bisect(lambda i: i - PER_SIDE * pentode(vgk, SCREEN, PLATE - load * i), 0, PLATE / load)


for rate in (48000, 96000):
    ca, cb = coupling(rate, rsa), coupling(rate, rsb)
    ra, rb = ca["drive_scale"] * BIAS, cb["drive_scale"] * BIAS
    s = mp.mpf(HALF_SPAN) / 2048
    print("%d Hz: rest drives A %s, B %s; table starts at %d and %d steps" % (
        rate, mp.nstr(ra, 15), mp.nstr(rb, 15), -mp.ceil((HALF_SPAN - ra) / s), -mp.ceil((HALF_SPAN - rb) / s)))
ca48 = coupling(48000, rsa)
start_a = -mp.ceil((HALF_SPAN - ca48["drive_scale"] * BIAS) / (mp.mpf(HALF_SPAN) / 2048)) * (mp.mpf(HALF_SPAN) / 2048)
top_a = start_a + 4096 * (mp.mpf(HALF_SPAN) / 2048)
print("48000 Hz: side A current at the table's top point: %s A" % mp.nstr(side_current(ca48, top_a), 14))
print("side current with the grid at the bias: %s A" % mp.nstr(side_current({"cutoff": 1, "drive_scale": 1}, BIAS), 15))

# Closed-loop small-signal gain around rest at 48000 Hz: the open loop from the
# driver input to the speaker is the chord of each phase over the first driver
# step times the chord of each side's current over the table segment holding
# its rest drive (the per-sample path reads exactly those segments for small
# signals), times outputTransferResistance.
a_up, b_up = phases(step)
a_0, b_0 = phases(0)
cb48 = coupling(48000, rsb)
s = mp.mpf(HALF_SPAN) / 2048


def segment_slope(c):
    rest = c["drive_scale"] * BIAS
    below = mp.floor(rest / s) * s
    return (side_current(c, below + s) - side_current(c, below)) / s


transfer = mp.sqrt(PP_LOAD * SPEAKER) * mp.mpf("0.5")
# The drive of a side follows its phase (its coupling passes the signal at first).
gain = transfer * (segment_slope(cb48) * (b_up - b_0) / step - segment_slope(ca48) * (a_up - a_0) / step)
feedback = mp.mpf(RFP) / (RFP + RFS)
print("open-loop gain %s, closed-loop gain G / (1 + feedbackRatio G): %s" % (
    mp.nstr(gain, 10), mp.nstr(gain / (1 + feedback * gain), 10)))
