#!/usr/bin/env python3
"""The preamp triode stage worked out from the circuit, apart from the C++.

Prints the figures tests/amp/PreampStageTest.cpp and tests/amp/AmpChannelTest.cpp
use: the operating point, the output resistance, table values at a few drives,
the mean plate swing over the first drive step of an input step, the
interstage coupling's gain and cut-off, and the stage's small-signal response.

Koren's triode law in mpmath at 40 digits; the operating point and the load
line by plain bisection (200 halvings); the mean swing by Simpson's rule. The
small-signal response is that of the stage's own recurrences (backward-Euler
capacitors, the cathode one sample late, the anti-aliased read's midpoint for
small steps), linearised at rest and evaluated on the unit circle; the slopes
are the tables' secants between the two grid points around the rest drive.
Circuit values are the doubles the C++ holds.
"""
import mpmath as mp

import koren

mp.mp.dps = 40

MU, EX, KG1, KP, KVB, RGI = 100, mp.mpf(1.4), 1060, 600, 300, 2000
SUPPLY, RP, RK, SHARE, RL = 410, 100000, 820, 2, 81000
CK, RS, CC, RG, HALF_SPAN = mp.mpf(2.5e-5), 3332200, mp.mpf(2.2e-8), 149900, 400


TRIODE = dict(mu=MU, ex=EX, kg1=KG1, kp=KP, kvb=KVB)


def triode(vpk, vgk):
    return koren.triode(TRIODE, vpk, vgk)


def bisect(f, lo, hi):
    return koren.bisect(f, lo, hi, 200)


rk2 = SHARE * RK
i0 = bisect(lambda i: i - triode(SUPPLY - (RP + rk2) * i, -rk2 * i), mp.mpf(0), mp.mpf(SUPPLY) / RP)
vp0 = SUPPLY - RP * i0
vk0 = rk2 * i0


def plate_at_vgk(vgk):
    """The plate voltage on the AC load line through rest, cathode at rest."""
    return bisect(lambda v: (v - vp0) / RL - i0 + triode(v - vk0, vgk), vk0, vp0 + i0 * RL)


def coupling(rate):
    rc = 1 / (mp.mpf(rate) * CC)
    series = rc + RS
    return {"rc": rc, "series": series, "cutoff": mp.mpf(RG) / (series + RG), "drive_scale": 1 + series / RG,
            "conducting": 1 / (series * (mp.mpf(1) / RGI + mp.mpf(1) / RG) + 1)}


def grid_voltage(c, e):
    return e * c["cutoff"] if e <= 0 else e * c["conducting"]


def swing(c, e):
    return plate_at_vgk(grid_voltage(c, e)) - vp0


vpk0, vgk0 = vp0 - vk0, -vk0
r_plate = 1 / ((triode(vpk0 + mp.mpf("0.01"), vgk0) - triode(vpk0 - mp.mpf("0.01"), vgk0)) * 50)
r_out = 1 / (1 / r_plate + mp.mpf(1) / RP)
r_interstage = 1000000 + (r_out + 220000) / 2

c48 = coupling(48000)
rest_drive = -c48["drive_scale"] * vk0
print("operating point: I0 %s A, Vp0 %s V, Vk0 %s V" % (mp.nstr(i0, 15), mp.nstr(vp0, 15), mp.nstr(vk0, 14)))
print("output resistance (central difference over +-0.01 V): %s ohm" % mp.nstr(r_out, 14))
print("cut-off swing I0 * RL: %s V" % mp.nstr(i0 * RL, 15))
print("rest drive at 48000 Hz: %s" % mp.nstr(rest_drive, 15))
print("at drive 0: swing %s V, current %s A" % (mp.nstr(swing(c48, 0), 15),
                                                mp.nstr(i0 + (vp0 - plate_at_vgk(0)) / RL, 15)))
rest_swing = swing(c48, rest_drive)
def simpson(f, a, b, n=200):
    h = (b - a) / n
    return (f(a) + f(b) + sum((4 if k % 2 else 2) * f(a + k * h) for k in range(1, n))) * h / 3


for step_input in (30, 60):
    # First sample of a step from rest: the drive moves from the rest drive by
    # the input; the mean of the swing curve over that move (Simpson's rule with
    # 200 panels on each side of the bend at drive 0).
    a, b = rest_drive, rest_drive + step_input
    pieces = [(a, min(b, 0)), (0, b)] if b > 0 else [(a, b)]
    area = sum(simpson(lambda e: swing(c48, e), lo, hi) for lo, hi in pieces)
    print("mean swing over a step of %d V from rest: %s V" % (step_input, mp.nstr(area / (b - a) - rest_swing, 12)))
print("interstage coupling: gain %s, cut-off %s Hz" % (mp.nstr(500000 / r_interstage, 12),
                                                       mp.nstr(1 / (2 * mp.pi * r_interstage * mp.mpf("1e-9")), 12)))


def small_signal(rate, freqs, ck=CK, cutoff_scale=1, drive_scale_scale=1, hold_previous=False):
    """|plate swing / input| of the linearised stage at `freqs` (Hz)."""
    c = coupling(rate)
    c["cutoff"] *= cutoff_scale
    d = c["drive_scale"] * drive_scale_scale
    d0 = -c["drive_scale"] * vk0
    step = mp.mpf(HALF_SPAN) / 2048
    below = mp.floor(d0 / step) * step
    plate_slope = (swing(c, below + step) - swing(c, below)) / step
    current = lambda e: i0 + (vp0 - plate_at_vgk(grid_voltage(c, e))) / RL
    current_slope = (current(below + step) - current(below)) / step
    a = c["rc"] / (c["series"] + RG)             # capacitor: Q' = Q + a (x - Q)
    cathode_step = 1 / (mp.mpf(rate) * ck)
    cathode_den = 1 / (mp.mpf(rate) * ck * RK) + 1  # c' = (c + step * slope * e) / den
    out = []
    for f in freqs:
        z = mp.exp(1j * 2 * mp.pi * f / rate)
        q = a / (z - 1 + a)                       # per unit input
        k = cathode_step * current_slope / (z * cathode_den - 1)  # cathode per unit drive
        e = (1 - q) / (1 + d * k)
        midpoint = (1 + 1 / z) / 2 if not hold_previous else mp.mpf(1) / 2
        out.append(abs(plate_slope * e * midpoint))
    return out


FREQS = (12, 1000)
print("small-signal gain |swing / input| at 12 Hz and 1000 Hz (48000 Hz):")
print("  as built:                     %s" % ", ".join(mp.nstr(g, 10) for g in small_signal(48000, FREQS)))
print("  cathode capacitor 2 %% larger: %s" % ", ".join(mp.nstr(g, 10) for g in small_signal(48000, FREQS, ck=CK * mp.mpf("1.02"))))
print("  cutoff gain 2 %% larger:       %s" % ", ".join(mp.nstr(g, 10) for g in small_signal(48000, FREQS, cutoff_scale=mp.mpf("1.02"))))
print("  drive scale 2 %% larger:       %s" % ", ".join(mp.nstr(g, 10) for g in small_signal(48000, FREQS, drive_scale_scale=mp.mpf("1.02"))))
print("  memory held at rest:          %s" % ", ".join(mp.nstr(g, 10) for g in small_signal(48000, FREQS, hold_previous=True)))

# The interstage high-pass y[n] = P y[n-1] + (1 + P) / 2 (u[n] - u[n-1]) with
# P = exp(-2 pi fc / rate): its magnitude at the cut-off, which tends to
# 1 / sqrt(2) as the rate grows.
fc = 1 / (2 * mp.pi * r_interstage * mp.mpf("1e-9"))
for rate in (8000, 44100, 96000, 192000):
    pole = mp.exp(-2 * mp.pi * fc / rate)
    z = mp.exp(1j * 2 * mp.pi * fc / rate)
    print("interstage |H(cut-off)| at %6d Hz: %s" % (rate, mp.nstr(abs((1 + pole) / 2 * (1 - 1 / z) / (1 - pole / z)), 10)))
