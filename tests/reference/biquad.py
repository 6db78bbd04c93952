#!/usr/bin/env python3
"""A float32 emulation of the biquad designer and section, apart from the C++:
every +, -, *, / rounded once to float32 (python3's double result of two
floats, narrowed with struct: exact for one operation), fused multiply-adds
computed exactly with fractions and rounded once, expf and sincosf called from
the C library, the prewarp tangent taken in double and narrowed.

Prints the coefficient bits of tests/cabinet/BiquadTest.cpp's golden designs, as
C hexadecimal float literals, and the outputs of its section step test, which
runs in double precision, as hexadecimal doubles.
"""
import ctypes
import ctypes.util
import math
import struct
from fractions import Fraction

libm = ctypes.CDLL(ctypes.util.find_library("m"))
libm.expf.restype = ctypes.c_float
libm.expf.argtypes = [ctypes.c_float]
libm.sincosf.restype = None
libm.sincosf.argtypes = [ctypes.c_float, ctypes.POINTER(ctypes.c_float), ctypes.POINTER(ctypes.c_float)]


def f(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def add(a, b): return f(a + b)
def sub(a, b): return f(a - b)
def mul(a, b): return f(a * b)
def div(a, b): return f(a / b)
def fma(a, b, c): return f(float(Fraction(a) * Fraction(b) + Fraction(c)))
def expf(x): return libm.expf(x)


def sincosf(x):
    s, c = ctypes.c_float(), ctypes.c_float()
    libm.sincosf(x, ctypes.byref(s), ctypes.byref(c))
    return s.value, c.value


def prewarp(rate, hz, q):
    k = f(math.tan(div(mul(hz, f(3.1415927)), rate)))
    kq, kk = div(k, q), mul(k, k)
    return kq, kk, div(1.0, add(add(kq, kk), 1.0))


def design(kind, rate, hz, q, gain_db):
    rate, hz, q, gain_db = f(rate), f(hz), f(q), f(gain_db)
    hz = 1.0 if hz < 1.0 else min(hz, mul(f(0.49), rate)) if hz > mul(f(0.49), rate) else hz
    if kind in ("LowPass", "HighPass", "BandPass", "Notch"):
        kq, kk, norm = prewarp(rate, hz, q)
        m = mul(add(sub(kk, 1.0), sub(kk, 1.0)), norm)
        n2 = mul(sub(add(kk, 1.0), kq), norm)
        if kind == "LowPass":
            b0 = mul(kk, norm)
            return [b0, mul(2.0, b0), b0, m, n2]
        if kind == "HighPass":
            return [norm, mul(-2.0, norm), norm, m, n2]
        if kind == "BandPass":
            b0 = mul(kq, norm)
            return [b0, 0.0, -b0, m, n2]
        b0 = mul(add(kk, 1.0), norm)
        return [b0, m, b0, m, n2]
    if kind == "Peaking":
        kq, kk, _ = prewarp(rate, hz, q)
        v = expf(mul(abs(gain_db), f(0.115129255)))
        vn, vd = (1.0, v) if gain_db < 0 else (v, 1.0)
        p = add(kk, 1.0)
        r = div(1.0, fma(vd, kq, p))
        b1 = mul(mul(2.0, sub(kk, 1.0)), r)
        return [mul(fma(vn, kq, p), r), b1, mul(fma(-vn, kq, p), r), b1, mul(fma(-vd, kq, p), r)]
    s, c = sincosf(div(mul(hz, f(6.2831855)), rate))
    alpha = div(mul(s, 0.5), q)
    if kind == "AllPass":
        one_plus = add(1.0, alpha)
        r = div(1.0, one_plus)
        b0, b1 = mul(sub(1.0, alpha), r), mul(mul(-2.0, c), r)
        return [b0, b1, div(one_plus, one_plus), b1, b0]
    a = expf(mul(mul(gain_db, f(0.025)), f(2.3025851)))
    sqrt_a = expf(mul(mul(mul(gain_db, f(0.025)), 0.5), f(2.3025851)))
    t = mul(mul(2.0, sqrt_a), alpha)
    ap, am = add(a, 1.0), sub(a, 1.0)
    amc, apc = mul(am, c), mul(ap, c)
    if kind == "LowShelf":
        r = div(1.0, add(add(ap, amc), t))
        return [mul(mul(add(sub(ap, amc), t), r), a), mul(mul(sub(am, apc), r), mul(2.0, a)),
                mul(mul(sub(sub(ap, amc), t), r), a), mul(mul(-2.0, add(am, apc)), r), mul(sub(add(ap, amc), t), r)]
    r = div(1.0, add(sub(ap, amc), t))
    return [mul(mul(add(add(ap, amc), t), r), a), mul(mul(add(apc, am), r), mul(-2.0, a)),
            mul(mul(sub(add(ap, amc), t), r), a), mul(mul(2.0, sub(am, apc)), r), mul(sub(sub(ap, amc), t), r)]


def hexf(x):
    if x == 0:
        return "0.0f"
    sign = "-" if x < 0 else ""
    mantissa, exponent = math.frexp(abs(x))
    return "%s0x1.%06xp%+df" % (sign, int((mantissa * 2 - 1) * (1 << 24)), exponent - 1)


CASES = [("LowPass", 48000, 3000, 0.795, 0), ("HighPass", 48000, 47.6, 1.107, 0), ("BandPass", 44100, 1000, 2, 0),
         ("Notch", 96000, 440, 3, 0), ("Peaking", 48000, 1607.4, 5.528, -5.96), ("Peaking", 48000, 3860, 0.814, 8.64),
         ("Peaking", 44100, 3860, 0.814, 8.64), ("LowShelf", 48000, 200, 0.9, 6), ("HighShelf", 44100, 5000, 0.7, -9),
         ("AllPass", 48000, 2000, 1.5, 0)]
for case in CASES:
    print("%-9s %6g Hz %6g Hz q %-5g %+5g dB: %s" % (case + (", ".join(hexf(c) for c in design(*case)),)))

# The section step on the 44.1 kHz peaking design, transposed direct form II
# with float coefficients and double memories and arithmetic:
# y = fma(b0, x, z1); z1 = fma(-a1, y, fma(b1, x, z2)); z2 = fma(b2, x, -(a2 y)),
# each fma exact and rounded once to double (python floats are doubles). The
# inputs are doubles, as a later section of the cascade takes them: a product of
# two floats is exact in double, so only then does every fusing show.
def fma_double(a, b, c): return float(Fraction(a) * Fraction(b) + Fraction(c))


def section_outputs(fused):
    b0, b1, b2, a1, a2 = design(*CASES[6])
    z1 = z2 = 0.0
    outputs = []
    for x in (-0.52, 0.09, -0.26, 0.21, 0.25, -0.87, -0.97, 0.67, -0.48, -0.53, 0.99, -0.06,
              0.93, -0.98, 0.47, -0.68, 0.97, -0.97, 0.76, 0.36):
        y = fused[0](b0, x, z1)
        z1 = fused[1](-a1, y, fused[2](b1, x, z2))
        z2 = fused[3](b2, x, -(a2 * y))
        outputs.append(y)
    return outputs


def split(a, b, c): return a * b + c


outputs = section_outputs([fma_double] * 4)
print("section outputs:", ", ".join(x.hex() for x in outputs))
# Splitting any one of the four fused operations changes an output.
for k in range(4):
    ops = [fma_double] * 4
    ops[k] = split
    assert section_outputs(ops) != outputs, k
