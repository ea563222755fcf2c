#!/usr/bin/env python3
"""Writes spectrum_reference.txt: a float64 numpy evaluation of the ocean's
wave spectrum and its cascade integrals, scipy's normal quantiles and the
quadrature of the directional spreading law. The ocean tests compare the
plugin's single-precision code with these numbers.

Run with /usr/bin/python3 (numpy, scipy) from this folder."""
import numpy as np
from scipy import integrate, stats

G = 9.81
f32 = np.float32


def spectrum_params(wind_speed=9.0, wind_dir=0.0, fetch=300.0, spread=0.85, fade=0.03, scale=1.0,
                    swell_h=0.8, swell_len=150.0, swell_dir=30.0, sizes=(257.0, 41.0, 7.3)):
    """The record the simulation step fills, from the actor's properties."""
    U = max(wind_speed, 0.5)
    F = max(fetch, 1.0) * 1000.0
    wp = max(8.38755 / U, 22.0 * (96.236107 / (F * U)) ** (1.0 / 3.0))
    lam = 61.638054 / wp ** 2
    p0 = max(max(sizes[0], 0.5), 2.5 * lam)
    if swell_h > 0:
        p0 = max(p0, 2.0 * swell_len)
    p1 = max(p0 * 0.125, max(sizes[1], 0.5))
    p2 = max(p1 * 0.125, max(sizes[2], 0.5))
    P = [p0, p1, p2]
    twelve_pi = 37.699112
    return dict(PatchSize=[float(f32(x)) for x in P],
                KLow=[float(f32(x)) for x in (0.0001, twelve_pi / f32(p1), twelve_pi / f32(p2))],
                KHigh=[float(f32(x)) for x in (twelve_pi / f32(p1), twelve_pi / f32(p2), 100000.0)],
                WindSpeed=float(f32(U)), WindAngle=float(f32(f32(wind_dir) * f32(0.017453292))),
                FetchMeters=float(f32(F)),
                Spread=float(f32(min(spread, 1.0) if spread > 0 else 0.0)),
                ShortFade=float(f32(fade if fade > 0 else 0.0)),
                HeightScale=float(f32(scale if scale > 0 else 0.0)),
                SwellHs=float(f32(swell_h if swell_h > 0 else 0.0)),
                SwellK=float(f32(f32(6.2831855) / f32(max(swell_len, 1.0)))),
                SwellAngle=float(f32(f32(swell_dir) * f32(0.017453292))))


def peak(p):
    U, F = p["WindSpeed"], p["FetchMeters"]
    wp = max(8.38755 / U, 22.0 * (96.236107 / (F * U)) ** (1.0 / 3.0))
    alpha = max(0.076 * (U * U * 0.101936795 / F) ** 0.22, 0.0081)
    h = wp * U * 0.119224325
    if h < 1:
        gamma = 1.0
    elif h >= 1.3:
        gamma = 3.3
    else:
        t = (h - 1) / 0.3
        gamma = 1 + 2.3 * (3 * t * t - 2 * t ** 3)
    return wp, alpha, gamma


def wrap(a):
    return np.arctan2(np.sin(a), np.cos(a))


def density(p, pk, c, kx, ky):
    kx = np.asarray(kx, dtype=np.float64)
    ky = np.asarray(ky, dtype=np.float64)
    wp, alpha, gamma = pk
    k = np.sqrt(kx * kx + ky * ky)
    # The hand-over between cascades falls exactly on grid cells (the sixth
    # ring of the next patch), so the band test is made on the single
    # precision wavenumber the plugin computes; the rest is float64.
    x32, y32 = kx.astype(np.float32), ky.astype(np.float32)
    k32 = np.sqrt(x32 * x32 + y32 * y32)
    inside = (k32 >= f32(p["KLow"][c])) & (k32 < f32(p["KHigh"][c])) & (k32 >= f32(1e-5))
    ks = np.where(inside, k, 1.0)
    theta = np.arctan2(ky, kx)
    w = np.sqrt(G * ks)
    fade = np.exp(-p["ShortFade"] ** 2 * ks * ks)
    sigma = np.where(w <= wp, 0.07, 0.09)
    pf = gamma ** np.exp(-(w - wp) ** 2 / (2 * sigma ** 2 * wp ** 2))
    shape = np.exp(-1.25 * (wp / w) ** 4)
    freq = (G ** 3 / 2) * alpha / w ** 6
    u = w / wp
    s = np.where(u <= 1, 6.97 * u ** 5, 9.77 * u ** -2.5)
    s = np.clip(s, 0.6, 30.0)
    s = np.minimum(s / max(p["Spread"] ** 2, 0.02), 400.0)
    d = wrap(theta - p["WindAngle"])
    spreading = np.abs(np.cos(d / 2)) ** (2 * s) * np.sqrt(s + 0.25) / (2 * np.sqrt(np.pi))
    wind = spreading * freq * pf * shape * fade / ks * p["HeightScale"] ** 2
    swell = np.zeros_like(ks)
    if p["SwellHs"] > 0:
        sk = max(2 * np.pi / p["PatchSize"][c], 0.1 * p["SwellK"])
        ds = wrap(theta - p["SwellAngle"])
        swell = (np.exp(-0.5 * ((ks - p["SwellK"]) / sk) ** 2) * np.abs(np.cos(ds / 2)) ** 48 * fade / ks
                 * (np.sqrt(24.25) / (2 * np.sqrt(np.pi))) / np.sqrt(2 * np.pi) / sk)
    return np.where(inside, wind, 0.0), np.where(inside, swell, 0.0)


def cascade_stats(p):
    pk = peak(p)
    sums = []
    for c in range(3):
        # The grid's wavenumbers as the plugin forms them, in single precision.
        dk32 = f32(6.2831855) / f32(p["PatchSize"][c])
        idx = ((np.arange(256) - 128).astype(np.float32) * dk32).astype(np.float64)
        dk = float(dk32)
        kx, ky = np.meshgrid(idx, idx)
        w, s = density(p, pk, c, kx, ky)
        k2 = kx * kx + ky * ky
        k = np.sqrt(k2)
        cell = dk * dk
        sums.append([(w * cell).sum(), (k2 * w * cell).sum(), (k * w * cell).sum(),
                     (s * cell).sum(), (k2 * s * cell).sum(), (k * s * cell).sum()])
    T = sum(x[3] for x in sums)
    o = (p["HeightScale"] * p["SwellHs"]) ** 2 / 16 / T if T > 0 else 0.0
    hv = [x[0] + o * x[3] for x in sums]
    sv = [x[1] + o * x[4] for x in sums]
    fm = [x[2] + o * x[5] for x in sums]
    wind_hs = 4 * np.sqrt(sum(x[0] for x in sums))
    swell_var = o * T
    return hv, sv, fm, o, wind_hs, swell_var


CASES = {
    "default": {},
    "fetch_limited": dict(wind_speed=15.0, fetch=40.0, spread=0.3, swell_h=0.0, wind_dir=75.0),
    "narrow_spread": dict(wind_speed=6.0, spread=0.1, swell_h=2.0, swell_len=300.0, swell_dir=-120.0, fade=0.0),
}


def main():
    rng = np.random.default_rng(20261219)
    out = []
    for name, kw in CASES.items():
        p = spectrum_params(**kw)
        fields = (p["PatchSize"] + p["KLow"] + p["KHigh"] +
                  [p[n] for n in ("WindSpeed", "WindAngle", "FetchMeters", "Spread", "ShortFade",
                                  "HeightScale", "SwellHs", "SwellK", "SwellAngle")])
        out.append("case %s %s" % (name, " ".join("%.9g" % v for v in fields)))
        wp, alpha, gamma = peak(p)
        out.append("peak %.17g %.17g %.17g" % (wp, alpha, gamma))
        for c in range(3):
            kmax = min(p["KHigh"][c], 128 * 2 * np.pi / p["PatchSize"][c])
            for _ in range(40):
                r = rng.uniform(p["KLow"][c], kmax)
                a = rng.uniform(-np.pi, np.pi)
                kx, ky = float(f32(r * np.cos(a))), float(f32(r * np.sin(a)))
                w, s = density(p, (float(f32(wp)), float(f32(alpha)), float(f32(gamma))), c, kx, ky)
                out.append("density %d %.9g %.9g %.17g %.17g" % (c, kx, ky, w, s))
        hv, sv, fm, o, wind_hs, swell_var = cascade_stats(p)
        out.append("stats " + " ".join("%.17g" % v for v in hv + sv + fm + [o]))
        out.append("windhs %.17g swellvar %.17g" % (wind_hs, swell_var))
    for pr in (1e-12, 1e-9, 1e-6, 0.001, 0.02, 0.02425, 0.1, 0.3, 0.5, 0.7, 0.9, 0.97575, 0.98, 0.999, 0.999999, 0.999999999):
        clamped = min(max(pr, 1e-9), 0.999999999)
        out.append("ppf %.17g %.17g" % (pr, stats.norm.ppf(clamped)))
    for s in (0.6, 5.0, 30.0, 400.0):
        v, _ = integrate.quad(lambda t: abs(np.cos(t / 2)) ** (2 * s) * np.sqrt(s + 0.25) / (2 * np.sqrt(np.pi)),
                              -np.pi, np.pi, limit=200, points=[0.0])
        out.append("spreadint %.17g %.17g" % (s, v))
    # Focus bounds of the extent (10000, 10000, 200) under a turned, scaled
    # and moved transform: the box around the eight transformed corners.
    from scipy.spatial.transform import Rotation
    axis = np.array([1.0, 2.0, 3.0]) / np.sqrt(14.0)
    angle = 0.7
    scale = np.array([2.0, 0.5, 3.0])
    move = np.array([100.0, -50.0, 25.0])
    ext = np.array([10000.0, 10000.0, 200.0])
    rot = Rotation.from_rotvec(axis * angle)
    corners = np.array([[sx, sy, sz] for sx in (-1, 1) for sy in (-1, 1) for sz in (-1, 1)]) * ext
    world = rot.apply(corners * scale) + move
    lo, hi = world.min(axis=0), world.max(axis=0)
    out.append("focus " + " ".join("%.17g" % v for v in list((lo + hi) / 2) + list((hi - lo) / 2)
                                  + [np.linalg.norm(ext) * scale.max()]))
    with open("spectrum_reference.txt", "w") as f:
        f.write("\n".join(out) + "\n")


if __name__ == "__main__":
    main()
