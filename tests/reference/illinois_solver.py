#!/usr/bin/env python3
"""The bracketing solver's Illinois steps in plain double precision (python3
floats round like C++ doubles), traced for the scripted answers of
tests/blocks/IllinoisSolverTest.cpp: prints the points the solver asks about.

Step rules: x = (a fb - b fa) / (fb - fa); stop when |f(x)| <= tolerance or the
bracket before the update is at most (|x| + 1) tolerance wide; a negative f(x)
moves the lower end, otherwise the upper one; when the same end moves twice in a
row, the stored value of the other end is halved (the first move never halves).
"""


def trace(answers, lo, hi, tolerance):
    answers = iter(answers)
    points = []

    def f(x):
        points.append(x)
        return next(answers)

    a, b = lo, hi
    fa, fb = f(a), f(b)
    if fa >= 0:
        return points, a
    if fb <= 0:
        return points, b
    marker = None
    for _ in range(200):
        x = (a * fb - b * fa) / (fb - fa)
        fx = f(x)
        if abs(fx) <= tolerance or (b - a) <= (abs(x) + 1) * tolerance:
            return points, x
        if fx < 0:
            a, fa = x, fx
            if marker == "lower":
                fb *= 0.5
            marker = "lower"
        else:
            b, fb = x, fx
            if marker == "upper":
                fa *= 0.5
            marker = "upper"
    return points, (a + b) / 2


points, root = trace([-1.0, 1.0, -0.5, -0.25, -0.125, 0.5, 0.25, -0.0625, 0.0], 0.0, 1.0, 1e-12)
print("Illinois run of moves: points", [repr(p) for p in points], "root", repr(root))
points, root = trace([-1.0, 1.0, -0.9, -0.6], 0.0, 1.0, 0.5)
print("width test from the bracket before the update: root", repr(root), "after", len(points), "points")
print("cube root of 2:", repr(2 ** (1 / 3)))
