#!/usr/bin/env python3
"""Levels of the two cabinet voicings from the analog prototypes of their
sections, apart from the C++ (double precision, no float coefficients).

Each section is a bilinear design on a prewarped corner f0, so its response at f
is that of its analog prototype at s = j tan(pi f / fs) / tan(pi f0 / fs):
low-pass 1 / (s^2 + s/q + 1), high-pass s^2 / (s^2 + s/q + 1), peaking
(s^2 + V s/q + 1) / (s^2 + s/q + 1) for a boost of V = 10^(dB/20) and its inverse
for a cut. Prints the figures of tests/cabinet/CabinetVoicingTest.cpp: the plain
voicings' levels at five frequencies and the spread designs' compensated output
gains L = outputGainDb + meanPlain - meanDetuned over 500 Hz * 2^(j/6), j = 0..12.
"""
import cmath
import math

# The voicing tables (type, corner Hz, q, gain dB) and output gains in dB.
VOICINGS = [
    ([("HighPass", 47.6, 1.107, 0), ("HighPass", 22.3, 1.406, 0), ("Peaking", 82.6, 1.456, 6.46),
      ("Peaking", 347.4, 0.933, 7.22), ("Peaking", 1607.4, 5.528, -5.96), ("Peaking", 3860.0, 0.814, 8.64),
      ("LowPass", 3000.0, 0.795, 0), ("LowPass", 16064.6, 0.5, 0)], -4.0),
    ([("HighPass", 85.6, 0.978, 0), ("HighPass", 44.0, 0.606, 0), ("Peaking", 115.0, 4.627, -15.0),
      ("Peaking", 155.4, 1.83, 14.26), ("Peaking", 786.9, 6.841, 5.3), ("Peaking", 6834.0, 5.123, -14.91),
      ("LowPass", 5251.5, 1.641, 0), ("LowPass", 10898.3, 0.899, 0)], -2.06),
]
SPREAD_FREQUENCY = (0.025, 0.01)
SPREAD_GAIN = (0.08, 0.04)


def section(kind, f0, q, gain_db, f, rate):
    s = 1j * math.tan(math.pi * f / rate) / math.tan(math.pi * f0 / rate)
    d = s * s + s / q + 1
    if kind == "LowPass":
        return 1 / d
    if kind == "HighPass":
        return s * s / d
    v = 10 ** (abs(gain_db) / 20)
    boost = (s * s + v * s / q + 1) / d
    return boost if gain_db >= 0 else 1 / boost


def level_db(rows, gain_db, f, rate):
    h = 1
    for row in rows:
        h *= section(*row, f, rate)
    return 20 * math.log10(abs(h)) + gain_db


def detuned(rows, index, signed_spread):
    ff, gf = 1 + signed_spread * SPREAD_FREQUENCY[index], 1 - signed_spread * SPREAD_GAIN[index]
    return [(k, f0 * ff, q, g * gf) if k == "Peaking" else (k, f0, q, g) for k, f0, q, g in rows]


def mean_db(rows, gain_db, rate):
    return sum(level_db(rows, gain_db, 500 * 2 ** (j / 6), rate) for j in range(13)) / 13


if __name__ == "__main__":
    for f in (100, 250, 1000, 3500, 8000):
        print("%5d Hz at 48000 Hz: voicing 0 %.6f dB, voicing 1 %.6f dB" % (
            f, level_db(VOICINGS[0][0], VOICINGS[0][1], f, 48000), level_db(VOICINGS[1][0], VOICINGS[1][1], f, 48000)))
    for index, rate, spread in ((0, 48000, 1.0), (1, 48000, 2.0), (0, 44100, 0.5)):
        rows, gain = VOICINGS[index]
        plain = mean_db(rows, gain, rate)
        ls = [gain + plain - mean_db(detuned(rows, index, s), gain, rate) for s in (-spread, spread)]
        print("cabinet %d at %d Hz, spread %g: L left %.6f dB, right %.6f dB" % (index, rate, spread, *ls))
