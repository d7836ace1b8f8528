#!/usr/bin/python3
"""Reference tables for the map library's tests, computed independently of
the C++ code: the coordinate transforms from their formulas and band tables
(typed in again here), Douglas-Peucker with the engine's tie and two-point
rules, geometry strings from an encoder of our own, base64 from Python's
module and geodesic distances from geographiclib.

    make_references.py DIR           write every table into DIR
    make_references.py --check DIR   recompute and compare with DIR's tables
"""
import base64
import math
import os
import random
import sys

import numpy as np
from geographiclib.geodesic import Geodesic

# ---------------------------------------------------------------- transforms

LLBAND = [75.0, 60.0, 45.0, 30.0, 15.0, 0.0]
MCBAND = [12890594.86, 8362377.87, 5591021.0, 3481989.83, 1678043.12, 0.0]

LL2MC = np.array([
    [-0.0015702102444, 111320.7020616939, 1704480524535203.0, -1.033898737604234e+16,
     2.611266785660388e+16, -3.51496691766537e+16, 2.659570071840392e+16,
     -1.072501245418824e+16, 1800819912950474.0, 82.5],
    [0.0008277824516172526, 111320.7020463578, 647795574.6671607, -4082003173.641316,
     10774905663.51142, -15171875531.51559, 12053065338.62167, -5124939663.577472,
     913311935.9512032, 67.5],
    [0.00337398766765, 111320.7020202162, 4481351.045890365, -23393751.19931662,
     79682215.47186455, -115964993.2797253, 97236711.15602145, -43661946.33752821,
     8477230.501135234, 52.5],
    [0.00220636496208, 111320.7020209128, 51751.86112841131, 3796837.749470245,
     992013.7397791013, -1221952.21711287, 1340652.697009075, -620943.6990984312,
     144416.9293806241, 37.5],
    [-0.0003441963504368392, 111320.7020576856, 278.2353980772752, 2485758.690035394,
     6070.750963243378, 54821.18345352118, 9540.606633304236, -2710.55326746645,
     1405.483844121726, 22.5],
    [-0.0003218135878613132, 111320.7020701615, 0.00369383431289, 823725.6402795718,
     0.46104986909093, 2351.343141331292, 1.58060784298199, 8.77738589078284,
     0.37238884252424, 7.45],
])

MC2LL = np.array([
    [1.410526172116255e-08, 8.98305509648872e-06, -1.9939833816331, 200.9824383106796,
     -187.2403703815547, 91.6087516669843, -23.38765649603339, 2.57121317296198,
     -0.03801003308653, 17337981.2],
    [-7.435856389565537e-09, 8.983055097726239e-06, -0.78625201886289, 96.32687599759846,
     -1.85204757529826, -59.36935905485877, 47.40033549296737, -16.50741931063887,
     2.28786674699375, 10260144.86],
    [-3.030883460898826e-08, 8.98305509983578e-06, 0.30071316287616, 59.74293618442277,
     7.357984074871, -25.38371002664745, 13.45380521110908, -3.29883767235584,
     0.32710905363475, 6856817.37],
    [-1.981981304930552e-08, 8.983055099779535e-06, 0.03278182852591, 40.31678527705744,
     0.65659298677277, -4.44255534477492, 0.85341911805263, 0.12923347998204,
     -0.04625736007561, 4482777.06],
    [3.09191371068437e-09, 8.983055096812155e-06, 6.995724062e-05, 23.10934304144901,
     -0.00023663490511, -0.6321817810242, -0.00663494467273, 0.03430082397953,
     -0.00466043876332, 2555164.4],
    [2.890871144776878e-09, 8.983055095805407e-06, -3.068298e-08, 7.47137025468032,
     -3.53937994e-06, -0.02145144861037, -1.234426596e-05, 0.00010322952773,
     -3.23890364e-06, 826088.5],
])

MC_LIMIT = 20037508.342
DEG = 0.0174532925199433
ZVN_DEG = 0.0174532925194
UNITS = 3686400.0


def sign(v):
    return -1.0 if v < 0 else 1.0


def band_poly(x, y, c):
    c = [float(v) for v in c]
    g = abs(y) / c[9]
    # Summed term by term as the formula reads: above 75 degrees the terms
    # reach 1e16 and cancel to 1e7, so any other order of evaluation moves
    # the result by whole units.
    g2 = g * g
    g3 = g2 * g
    g4 = g3 * g
    g5 = g4 * g
    g6 = g5 * g
    yy = c[2] + c[3] * g + c[4] * g2 + c[5] * g3 + c[6] * g4 + c[7] * g5 + c[8] * g6
    return sign(x) * (c[0] + c[1] * abs(x)), sign(y) * yy


def first_band(v, edges):
    for i, e in enumerate(edges):
        if v > e:
            return i
    return len(edges) - 1


def ll2mc(lon, lat):
    a = max(abs(lat), 1e-7)
    return band_poly(lon, lat, LL2MC[first_band(a, LLBAND)])


def mc2ll(x, y):
    x = min(max(x, -MC_LIMIT), MC_LIMIT)
    if 0 <= y < 1e-6:
        y = 1e-6
    elif -1e-6 < y < 0:
        y = -1e-6
    y = min(max(y, -MC_LIMIT), MC_LIMIT)
    return band_poly(x, y, MC2LL[first_band(abs(y), MCBAND)])


def zvn(x, y):
    z = math.hypot(x, y) + 2e-5 * math.sin(y * 3000 * ZVN_DEG)
    t = math.atan2(y, x) + 3e-6 * math.cos(x * 3000 * ZVN_DEG)
    return z * math.cos(t) + 0.0065, z * math.sin(t) + 0.006


SERIES = np.array([1.0, -0.166666666666667, 0.00833333333333333, -0.000198412698412698,
                   2.75573192239859e-6, -2.50521083854417e-8])


def sin2(a):
    r = abs(a)
    r = r - 6.28318530717959 * math.trunc(r / 6.28318530717959)
    s = -1.0 if a < 0 else 1.0
    if r > 3.141592653589793:
        r -= 3.141592653589793
        s = -s
    powers = r ** np.arange(1, 12, 2)
    return s * float(np.dot(SERIES, powers))


M6 = [18.849555921538762, 6.283185307179588, 3.141592653589794,
      1.047197551196598, 0.2617993877991495, 0.1047197551196598]


def yj5(x, y):
    w = [20, 20, 20, 40, 150, 300]
    waves = sum(0.6667 * wi * sin2(m * x) for wi, m in zip(w, M6))
    return 300 + x + 2 * y + 0.1 * x * x + 0.1 * x * y + 0.1 * math.sqrt(abs(x)) + waves


def yjy5(x, y):
    w = [20, 20, 20, 40, 160, 320]
    arg = [x, x, y, y, y, y]
    waves = sum(0.6667 * wi * sin2(m * v) for wi, m, v in zip(w, M6, arg))
    return -100 + 2 * x + 3 * y + 0.2 * y * y + 0.1 * x * y + 0.2 * math.sqrt(abs(x)) + waves


def jy5(lat, dx):
    phi = lat * DEG
    s = sin2(phi)
    return dx * 180 / ((6378245 / math.sqrt(1 - 0.00669342 * s * s)) * math.cos(phi) * 3.1415926)


def jyj5(lat, dy):
    s = sin2(lat * DEG)
    w = 1 - 0.00669342 * s * s
    return dy * 180 / ((6335552.7273521 / (w * math.sqrt(w))) * 3.1415926)


def wgs_quiet(lon, lat, height, time):
    """The WGS-84 transform with its noise set to zero."""
    L, B = lon / UNITS, lat / UNITS
    x, y = L - 105, B - 35
    s = sin2(time * DEG)
    h = height * 0.001
    dx = yj5(x, y) + h + s
    dy = yjy5(x, y) + h + s
    return int((L + jy5(B, dx)) * UNITS), int((B + jyj5(B, dy)) * UNITS)


def transform_table():
    rnd = random.Random(11200)
    rows = []
    ll = [(0.0, 0.0), (116.404, 75.0), (116.404, 75.000001), (116.404, -40.0),
          (-73.9, 60.0), (10.0, 15.0), (121.5, 1e-8), (-121.5, -1e-8), (179.9, 84.9)]
    ll += [(rnd.uniform(-180, 180), rnd.uniform(-85, 85)) for _ in range(200)]
    for lon, lat in ll:
        rows.append(["ll2mc", lon, lat, *ll2mc(lon, lat)])
    mc = [(3e7, 0.0), (-3e7, 5e-7), (0.0, -5e-7), (1e6, 3e7), (1e6, -3e7),
          (12960000.0, 4830000.0), (1e6, 12890594.86), (1e6, 12890594.87)]
    mc += [(rnd.uniform(-2.1e7, 2.1e7), rnd.uniform(-2.1e7, 2.1e7)) for _ in range(200)]
    for x, y in mc:
        rows.append(["mc2ll", x, y, *mc2ll(x, y)])
    for _ in range(100):
        x, y = rnd.uniform(73, 135), rnd.uniform(3, 53)
        rows.append(["zvn", x, y, *zvn(x, y)])
    for a in [-math.pi / 2, 7 * math.pi / 2, 0.0, 1e-9, 3.0, 3.2, -6.4, 20.0]:
        rows.append(["sin2", a, sin2(a)])
    for _ in range(100):
        a = rnd.uniform(-25, 25)
        rows.append(["sin2", a, sin2(a)])
    for _ in range(100):
        x, y = rnd.uniform(-33, 33), rnd.uniform(-34, 21)
        rows.append(["yj5", x, y, yj5(x, y)])
        rows.append(["yjy5", x, y, yjy5(x, y)])
        lat, d = rnd.uniform(1, 55), rnd.uniform(-600, 600)
        rows.append(["jy5", lat, d, jy5(lat, d)])
        rows.append(["jyj5", lat, d, jyj5(lat, d)])
    for i in range(150):
        lon = int(rnd.uniform(73, 135) * UNITS)
        lat = int(rnd.uniform(3, 53) * UNITS)
        height = rnd.randrange(0, 5001)
        time = 0 if i % 3 == 0 else rnd.getrandbits(32)
        rows.append(["wgs", lon, lat, height, time, *wgs_quiet(lon, lat, height, time)])
    return rows


# ------------------------------------------------------------ Douglas-Peucker

def distance2(p, a, b):
    px, py = p
    ax, ay = a
    bx, by = b
    l2 = (ax - bx) ** 2 + (ay - by) ** 2
    if abs(l2) < 1e-5:
        return (px - ax) ** 2 + (py - ay) ** 2
    t = ((px - ax) * (bx - ax) + (py - ay) * (by - ay)) / l2
    if t < 0 or t > 1:
        da = (px - ax) ** 2 + (py - ay) ** 2
        db = (px - bx) ** 2 + (py - by) ** 2
        return da if db > da else db
    cross = (ax - px) * (by - ay) - (ay - py) * (bx - ax)
    return cross * cross / l2


def dp(points, tol):
    n = len(points)
    keep = [True] * n
    threshold = tol * tol * 100.0 * 100.0
    todo = [(0, n - 1)]
    while todo:
        first, last = todo.pop()
        if first + 1 >= last:
            continue
        best, index = -1.0, first
        for i in range(first + 1, last):
            d = distance2(points[i], points[first], points[last])
            if d > best:  # the first of equal distances wins
                best, index = d, i
        if best >= threshold:
            todo.append((first, index))
            todo.append((index, last))
        else:
            for i in range(first + 1, last):
                keep[i] = False
    out = [p for p, k in zip(points, keep) if k]
    if len(out) == 2:
        out.append(out[1])
    return out


def road(rnd, n):
    """A road-like line: a heading that drifts, with straight runs and bends."""
    x, y = rnd.uniform(1.1e9, 1.3e9), rnd.uniform(2e8, 5e8)
    heading = rnd.uniform(0, 2 * math.pi)
    pts = []
    for i in range(n):
        pts.append((int(x), int(y)))
        if (i // 20) % 3 == 0:
            step = 500
        else:
            heading += rnd.gauss(0, 0.15)
            step = rnd.uniform(100, 4000)
        x += step * math.cos(heading)
        y += step * math.sin(heading)
    return pts


def dp_table():
    rnd = random.Random(11100)
    cases = []
    cases.append((4.0, [(0, 0), (1000, 1000)]))
    cases.append((4.0, [(i * 700, i * 300) for i in range(30)]))
    cases.append((4096.0, [(i * 700, i * 300) for i in range(30)]))
    cases.append((4.0, [(0, 0), (1000, 0), (2000, 0), (3000, 0), (1500, 500), (500, 500)]))
    # Equal distances: the first of them splits.
    cases.append((0.1, [(0, 0), (100, 50), (200, -50), (300, 50), (400, 0)]))
    cases.append((0.5, [(i * 100, (i % 2) * 100) for i in range(60)]))
    for level in (18, 15, 12, 8, 5):
        tol = 4.0 * 2.0 ** (18 - level)
        cases.append((tol, road(rnd, 300)))
    for _ in range(6):
        n = rnd.randrange(3, 200)
        pts = [(rnd.randrange(-10 ** 6, 10 ** 6), rnd.randrange(-10 ** 6, 10 ** 6)) for _ in range(n)]
        cases.append((rnd.choice([1.0, 8.0, 64.0, 512.0, 4096.0]), pts))
    rows = []
    for tol, pts in cases:
        out = dp(pts, tol)
        rows.append(["dp", tol, len(pts), *[c for p in pts for c in p], len(out), *[c for p in out for c in p]])
    return rows


# --------------------------------------------------------- geometry strings

ALPHABET = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/"


def digits(v, count):
    v &= (1 << (6 * count)) - 1 if count < 6 else 0xFFFFFFFF
    return "".join(ALPHABET[(v >> (6 * i)) & 63] for i in range(count))


def abs_block(x, y):
    return "=" + digits(x, 6) + digits(y, 6)


def delta_value(d):
    return d if d >= 0 else 0x800000 - d


def delta_block(dx, dy):
    return digits(delta_value(dx), 4) + digits(delta_value(dy), 4)


def corner(x, y):
    return "." + abs_block(x, y) + ";"


def geostring_table():
    rnd = random.Random(11000)
    rows = []
    for _ in range(20):
        x, y = rnd.randrange(0, 2 ** 31), rnd.randrange(0, 2 ** 31)
        rows.append(["gs", 1, 1, "." + abs_block(x, y) + ";", 0, 0, 0, 0, 1, 1, x, y])
    for k in range(60):
        gtype = 2 if k % 2 == 0 else 3
        parts = []
        text = "-" if gtype == 2 else "*"
        for _ in range(rnd.randrange(1, 5)):
            x, y = rnd.randrange(1000000000, 1300000000), rnd.randrange(200000000, 500000000)
            pts = [(x, y)]
            text += abs_block(x, y)
            for _ in range(rnd.randrange(0, 30)):
                if rnd.random() < 0.1:
                    x, y = rnd.randrange(1000000000, 1300000000), rnd.randrange(200000000, 500000000)
                    text += abs_block(x, y)
                else:
                    if rnd.random() < 0.05:
                        dx, dy = rnd.choice([8388608, -8388607, 0]), rnd.choice([8388608, -8388607, -1])
                    else:
                        dx, dy = rnd.randrange(-50000, 50001), rnd.randrange(-50000, 50001)
                    x, y = x + dx, y + dy
                    text += delta_block(dx, dy)
                pts.append((x, y))
            text += ";"
            parts.append(pts)
        if k % 7 == 3:
            # Points after the last ';' belong to no part.
            text += abs_block(5, 5) + delta_block(1, 1)
        allp = [p for part in parts for p in part]
        lo = (min(p[0] for p in allp), min(p[1] for p in allp))
        hi = (max(p[0] for p in allp), max(p[1] for p in allp))
        full = corner(*lo) + "|" + corner(*hi) + "|" + text
        row = ["gs", gtype, 1, full, lo[0], lo[1], hi[0], hi[1], len(parts)]
        for part in parts:
            row += [len(part), *[c for p in part for c in p]]
        rows.append(row)
    return rows


def base64_table():
    rnd = random.Random(4648)
    rows = []
    for text in [b"", b"f", b"fo", b"foo", b"foob", b"fooba", b"foobar"]:
        rows.append(["b64", text.hex() or "-", base64.b64encode(text).decode() or "-"])
    for _ in range(100):
        data = bytes(rnd.randrange(1, 256) for _ in range(rnd.randrange(1, 64)))
        rows.append(["b64", data.hex(), base64.b64encode(data).decode()])
    return rows


# ------------------------------------------------------------------ geodesic

PI_SINGLE = 3.1415927410125732


def geodesic_table():
    """Pairs (lon, lat) in degrees with the WGS-84 distance of the angles the
    engine actually uses: its degree factor is single-precision pi over 180."""
    rnd = random.Random(1975)
    scale = PI_SINGLE / math.pi
    def dms(d, m, s):
        return math.copysign(abs(d) + m / 60.0 + s / 3600.0, d)
    # Flinders Peak to Buninyong, the classic test line of the inverse formula.
    pairs = [((dms(144, 25, 29.52440), dms(-37, 57, 3.72030)), (dms(143, 55, 35.38390), dms(-37, 39, 10.15610)))]
    for _ in range(200):
        lon1, lat1 = rnd.uniform(-180, 180), rnd.uniform(-80, 80)
        if rnd.random() < 0.3:
            lon2, lat2 = lon1 + rnd.uniform(-0.05, 0.05), max(-80, min(80, lat1 + rnd.uniform(-0.05, 0.05)))
        else:
            lon2, lat2 = lon1 + rnd.uniform(-120, 120), rnd.uniform(-80, 80)
        pairs.append(((lon1, lat1), (lon2, lat2)))
    rows = []
    for (lon1, lat1), (lon2, lat2) in pairs:
        s = Geodesic.WGS84.Inverse(lat1 * scale, lon1 * scale, lat2 * scale, lon2 * scale)["s12"]
        rows.append(["geod", lon1, lat1, lon2, lat2, s])
    return rows


# --------------------------------------------------------------------- files

TABLES = {
    "transform_reference.txt": transform_table,
    "dp_reference.txt": dp_table,
    "geostring_reference.txt": geostring_table,
    "base64_reference.txt": base64_table,
    "geodesic_reference.txt": geodesic_table,
}


def fmt(v):
    if isinstance(v, float):
        return repr(v)
    if isinstance(v, (np.floating,)):
        return repr(float(v))
    return str(v)


def render(rows):
    return "".join(" ".join(fmt(v) for v in row) + "\n" for row in rows)


def same_token(a, b):
    if a == b:
        return True
    try:
        x, y = float(a), float(b)
    except ValueError:
        return False
    return abs(x - y) <= 1e-12 * max(abs(x), abs(y)) + 1e-15


def check(folder):
    bad = 0
    for name, make in TABLES.items():
        path = os.path.join(folder, name)
        with open(path) as f:
            committed = f.read().split("\n")
        fresh = render(make()).split("\n")
        if len(committed) != len(fresh):
            print(f"{name}: {len(committed)} lines committed, {len(fresh)} computed")
            bad += 1
            continue
        for n, (c, r) in enumerate(zip(committed, fresh), 1):
            ct, rt = c.split(), r.split()
            if len(ct) != len(rt) or not all(same_token(a, b) for a, b in zip(ct, rt)):
                print(f"{name}:{n}: committed  {c[:120]}\n{name}:{n}: computed   {r[:120]}")
                bad += 1
                break
    return 1 if bad else 0


def main(argv):
    if len(argv) == 3 and argv[1] == "--check":
        return check(argv[2])
    if len(argv) == 2:
        os.makedirs(argv[1], exist_ok=True)
        for name, make in TABLES.items():
            with open(os.path.join(argv[1], name), "w") as f:
                f.write(render(make()))
        return 0
    print(__doc__)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv))
