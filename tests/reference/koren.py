"""Koren's triode and pentode laws and a plain bisection, in mpmath, shared by
the reference scripts (each sets its own precision, mp.mp.dps)."""
import mpmath as mp


def softplus(x):
    return mp.log1p(mp.exp(x))


def triode(p, vpk, vgk):
    """Plate current (A); p holds mu, ex, kg1, kp, kvb."""
    vpk, vgk = mp.mpf(vpk), mp.mpf(vgk)
    if vpk <= 0:
        return mp.mpf(0)
    e1 = (vpk / p["kp"]) * softplus(p["kp"] * (mp.mpf(1) / p["mu"] + vgk / mp.sqrt(p["kvb"] + vpk * vpk)))
    return 2 * e1 ** p["ex"] / p["kg1"] if e1 > 0 else mp.mpf(0)


def pentode(p, vgk, vg2k, vpk):
    """Plate current (A) with the screen at vg2k; p holds mu, ex, kg1, kp, kvb."""
    vgk, vg2k, vpk = mp.mpf(vgk), mp.mpf(vg2k), mp.mpf(vpk)
    if vpk <= 0 or vg2k <= 0:
        return mp.mpf(0)
    e1 = (vg2k / p["kp"]) * softplus(p["kp"] * (mp.mpf(1) / p["mu"] + vgk / vg2k))
    return 2 * e1 ** p["ex"] / p["kg1"] * mp.atan(vpk / p["kvb"]) if e1 > 0 else mp.mpf(0)


def bisect(f, lo, hi, steps):
    """The root of an increasing f in [lo, hi] after `steps` halvings."""
    lo, hi = mp.mpf(lo), mp.mpf(hi)
    for _ in range(steps):
        mid = (lo + hi) / 2
        if f(mid) < 0:
            lo = mid
        else:
            hi = mid
    return (lo + hi) / 2
