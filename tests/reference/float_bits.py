#!/usr/bin/env python3
"""Bit-exact figures of float and double arithmetic, worked out with python3's
struct module (float32 rounding) and exact fractions (one rounding for a fused
multiply-add). Prints the figures of tests/fpmode/FlushToZeroScopeTest.cpp,
tests/plugin/EdgeRatesTest.cpp and tests/blocks/LookupTableTest.cpp.
"""
import math
import struct
from fractions import Fraction


def f32(x):
    return struct.unpack("<f", struct.pack("<f", x))[0]


def f32_bits(x):
    return struct.unpack("<I", struct.pack("<f", x))[0]


def f64_bits(x):
    return struct.unpack("<Q", struct.pack("<d", x))[0]


def fma(a, b, c):
    return float(Fraction(a) * Fraction(b) + Fraction(c))


# Flush-to-zero cases: products that underflow without it.
f = f32(1e-20)
print("float 1e-20: 0x%08X, its square unflushed 0x%08X" % (f32_bits(f), f32_bits(f * f)))
print("double 1e-160: 0x%016X, its square unflushed 0x%X" % (f64_bits(1e-160), f64_bits(1e-160 * 1e-160)))

# The gate's hold in samples: ceil(float(rate) * 0.1f), the product rounded to float.
rates = (8000, 11025, 22050, 44100, 48000, 88200, 96000, 176400, 192000, 384000, 768000)
print("hold counts:", ", ".join("%d: %d" % (r, math.ceil(f32(f32(r) * f32(0.1)))) for r in rates))

# A table on 0.3 + 0.1 i with values 0.91, 0.6, 1.59, 1.4, 0.49: abscissae and
# the running integral by fused multiply-adds, reads by the table's steps.
start, step, values = 0.3, 0.1, [0.91, 0.6, 1.59, 1.4, 0.49]
print("point 3: %r" % fma(step, 3.0, start))
half = 0.5 * step
integral = [0.0]
for i in range(1, len(values)):
    integral.append(fma(half, values[i - 1] + values[i], integral[-1]))
print("integrals:", [repr(v) for v in integral])


def value(x):
    pos = (x - start) / step
    i = int(pos)
    return fma(pos - math.trunc(pos), values[i + 1] - values[i], values[i])


def antiderivative(x):
    d = x - start
    pos = d / step
    i = int(pos)
    u = (pos - math.trunc(pos)) * step
    return integral[i] + u * (values[i] + (values[i + 1] - values[i]) * u * (0.5 / step))


for x in (0.33899999999999997, 0.347, 0.367):
    print("value(%r) = %r" % (x, value(x)))
print("antiderivative(0.44499999999999995) = %r" % antiderivative(0.44499999999999995))

# The aligned domain for a half width of 400 around -49.3.
s = 400 / 2048
k = math.ceil((400 + 49.3) / s)
print("aligned domain: step %r, k %d, start %r" % (s, k, -k * s))

# The zigzag table (-1 + 0.5 i; 1, 3, 2, 6, 4): exact antiderivative from -1 of
# the interpolant held constant outside.
zx, zs, zv = Fraction(-1), Fraction(1, 2), [Fraction(v) for v in (1, 3, 2, 6, 4)]


def exact_antiderivative(x):
    x = Fraction(x)
    if x <= zx:
        return (x - zx) * zv[0]
    total = Fraction(0)
    for i in range(len(zv) - 1):
        a = zx + i * zs
        if x <= a:
            break
        b = min(x, a + zs)
        va, vb = zv[i], zv[i] + (zv[i + 1] - zv[i]) * (b - a) / zs
        total += (va + vb) / 2 * (b - a)
    end = zx + (len(zv) - 1) * zs
    return total + max(Fraction(0), x - end) * zv[-1]


print("zigzag antiderivative:", ", ".join("%s: %s" % (x, float(exact_antiderivative(Fraction(x))))
                                         for x in ("-3", "-1", "-0.875", "-0.75", "-0.5", "0.125", "0.5",
                                                   "0.875", "1", "1.25", "1.5", "1.75", "2.5")))

# The level control at -12 dB as a plain gain (tests/hosts/render.sh).
print("10^(-12/20) = %.15f" % 10 ** (-12 / 20))
