#!/usr/bin/python3
"""Designs the Halvent virtualizers' filter tables for the nine sample rates.

The 48 kHz tables below are the reference shapes. For every other rate each
filter is re-discretised from its analogue prototype:

1. The prototype H(s) is the 48 kHz section mapped back through the bilinear
   transform, s = 2*48000*(z - 1)/(z + 1); on the physical frequency axis its
   response is the 48 kHz shape.
2. The bilinear transform of H(s) at the new rate gives the starting section
   of the same order.
3. A zero at z = -1 of the 48 kHz section would land on the new rate's
   Nyquist frequency and bend the response well inside the band, so the
   section is refined by least squares against the prototype's response from
   20 Hz to 0.45 fs (log-magnitude error, with the phase error weighted 0.2),
   with its poles kept inside the unit circle (reflection coefficients
   bounded below 1) and a zero at DC kept at DC.
4. The result is quantised to Q28.

    design_halvent_tables.py OUT.c        write the C tables
    design_halvent_tables.py --check F.c  exit 1 unless F.c is what this writes

The check compares the text around the tables exactly and each coefficient
within TOLERANCE Q28 units: another numpy or scipy release may move the
fitted values in their last bits, while any change of the design moves
them by far more.
"""
import os
import re
import sys

import numpy as np
from scipy import optimize, signal

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tests", "tools"))
import vector_tool  # noqa: E402

Q28 = 1 << 28
TOLERANCE = 256  # Q28 units, about 1e-6
TABLE = re.compile(r"static const int32_t (\w+)\[(\d+)\] = \{([^}]*)\};")
RATES = [8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000]
ANGLES = [5, 10, 15, 20]

# The 48 kHz shapes, Q28: second order {b0, b1, b2, a0, a1, a2}, first order
# {b0, b1, a0, a1}.
REFERENCE = {
    "Spatial": [54632128, 0, -54632128, 268435456, -499388992, 232014032],
    "Ipsi": [517125376, -477634336, 268435456, -228944416],
    "Contra": [19745520, 19745520, 268435456, -228944416],
    "HPF": [267559872, -267559872, 268435456, -266684272],
    "Sparkle": [277832064, -593876672, 318546432, 268435456, -424197632, 157549200],
    "ITF_Angle5": [226041425, -189866255, 268435456, -231894880],
    "InvIpsi_Angle5": [248380064, -211839488, 268435456, -231894880],
    "ITF_Angle10": [192095011, -158416858, 268435456, -234417120],
    "InvIpsi_Angle10": [231235456, -197217120, 268435456, -234417120],
    "ITF_Angle15": [162955498, -131420783, 268435456, -236582208],
    "InvIpsi_Angle15": [216518464, -184665232, 268435456, -236582208],
    "ITF_Angle20": [137861618, -108172754, 268435456, -238446704],
    "InvIpsi_Angle20": [203844800, -173856048, 268435456, -238446704],
    "IpsiFront": [392780416, -353289376, 268435456, -228944416],
    "ContraFront": [144090496, -104599448, 268435456, -228944416],
    "IpsiRear": [517125376, -477634336, 268435456, -228944416],
    "ContraRear": [19745520, 19745520, 268435456, -228944416],
    "ReverbFilter": [16511940, 16511940, 268435456, -235411584],
    "EQ": [211771600, -286574976, 149448240, 268435456, -286574976, 92784384],
}


def table_name(shape, rate):
    if "_Angle" in shape:
        base, angle = shape.split("_")
        return f"{base}_{rate}_{angle}"
    return f"{shape}_{rate}"


def split(table):
    n = len(table) // 2
    return np.array(table[:n], float) / Q28, np.array(table[n:], float) / Q28


def prototype(b, a, fs):
    """H(s) with z^-1 = (2fs - s)/(2fs + s), as polynomials in s."""
    order = len(a) - 1
    k = 2.0 * fs
    num, den = np.zeros(1), np.zeros(1)
    for j in range(order + 1):
        p = np.array([1.0])
        for _ in range(j):
            p = np.polymul(p, [-1.0, k])
        for _ in range(order - j):
            p = np.polymul(p, [1.0, k])
        num = np.polyadd(num, b[j] * p)
        den = np.polyadd(den, a[j] * p)
    return num, den


def redesign(b, a, fs):
    order = len(a) - 1
    dc_zero = abs(sum(b)) < 1e-6
    freqs = np.geomspace(20.0, 0.45 * fs, 240)
    _, target = signal.freqz(b, a, worN=freqs, fs=48000)
    bz, az = signal.bilinear(*prototype(b, a, 48000.0), fs)
    bz, az = bz / az[0], az / az[0]

    def unpack(p):
        if order == 1:
            bb = [p[0], -p[0] if dc_zero else p[1]]
            aa = [1.0, p[-1]]
        else:
            k1, k2 = p[-2], p[-1]
            bb = [p[0], p[1], -(p[0] + p[1]) if dc_zero else p[2]]
            aa = [1.0, k1 * (1 + k2), k2]
        return np.array(bb), np.array(aa)

    nb = (1 if dc_zero else 2) if order == 1 else (2 if dc_zero else 3)
    if order == 1:
        poles = [az[1]]
    else:
        poles = [az[1] / (1 + az[2]), az[2]]
    start = list(bz[:nb]) + poles
    lo = [-7.9] * nb + [-0.9999] * order
    hi = [7.9] * nb + [0.9999] * order
    start = np.clip(start, np.array(lo) + 1e-9, np.array(hi) - 1e-9)

    def residual(p):
        _, h = signal.freqz(*unpack(p), worN=freqs, fs=fs)
        r = h / target
        return np.concatenate([20 * np.log10(np.abs(r)), 0.2 * np.angle(r)])

    sol = optimize.least_squares(residual, start, bounds=(lo, hi), xtol=1e-15, ftol=1e-15, gtol=1e-15,
                                 max_nfev=4000)
    bb, aa = unpack(sol.x)
    return [int(round(c * Q28)) for c in bb] + [Q28] + [int(round(c * Q28)) for c in aa[1:]]


def build():
    tables = {}
    for shape, ref in REFERENCE.items():
        b, a = split(ref)
        for rate in RATES:
            tables[table_name(shape, rate)] = list(ref) if rate == 48000 else redesign(b, a, rate)
    lines = [
        "/* Generated by tools/design_halvent_tables.py from the 48 kHz shapes; do not edit. */",
        '#include "SVKHalventRateTables.h"',
        "",
    ]
    for name, values in tables.items():
        assert all(-(1 << 31) <= v < (1 << 31) for v in values), name
        lines.append(f"static const int32_t {name}[{len(values)}] = {{{', '.join(str(v) for v in values)}}};")
    lines += ["", "const SVKHalventSpeakerTables svkHalventSpeakerTables[9] = {"]
    for rate in RATES:
        itf = ", ".join(table_name(f"ITF_Angle{g}", rate) for g in ANGLES)
        inv = ", ".join(table_name(f"InvIpsi_Angle{g}", rate) for g in ANGLES)
        lines.append(f"    {{{rate}, Spatial_{rate}, Ipsi_{rate}, Contra_{rate}, HPF_{rate}, Sparkle_{rate},")
        lines.append(f"     {{{itf}}},")
        lines.append(f"     {{{inv}}}}},")
    lines += ["};", "", "const SVKHalventHeadphoneTables svkHalventHeadphoneTables[9] = {"]
    for rate in RATES:
        lines.append(f"    {{{rate}, IpsiFront_{rate}, ContraFront_{rate}, IpsiRear_{rate}, ContraRear_{rate}, "
                     f"ReverbFilter_{rate}, EQ_{rate}}},")
    lines.append("};")
    return "\n".join(lines) + "\n"


def tables_of(text):
    """The text with every table's values blanked, and the values by name."""
    values = {m.group(1): [int(v) for v in m.group(3).split(",")] for m in TABLE.finditer(text)}
    return TABLE.sub(lambda m: f"static const int32_t {m.group(1)}[{m.group(2)}] = {{}};", text), values


def check(path, text):
    with open(path) as f:
        committed_shape, committed = tables_of(f.read())
    shape, designed = tables_of(text)
    if committed_shape != shape:
        print(f"{path}: the layout around the tables differs from what this script writes", file=sys.stderr)
        return 1
    worst = max((abs(a - b), name) for name in designed for a, b in zip(designed[name], committed[name]))
    if worst[0] > TOLERANCE:
        print(f"{path}: {worst[1]} differs by {worst[0]} Q28 units from the design; regenerate it", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2], build()))
    sys.exit(vector_tool.run(sys.argv, build, __doc__))
