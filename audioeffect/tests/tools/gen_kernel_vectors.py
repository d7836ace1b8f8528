#!/usr/bin/python3
"""Independent integer reference for the fixed-point filter kernels.

Writes the test vectors that the kernel tests compare against bit for bit.
The arithmetic here is Python's unbounded integers, wrapped explicitly to
the widths the kernels use, so it shares no code or shortcut with the C++.

    gen_kernel_vectors.py OUT        write the vectors
    gen_kernel_vectors.py --check F  exit 1 unless F is what this writes
"""
import math
import sys

import numpy as np

import vector_tool

Q28 = 1 << 28


def wrap(v, bits):
    half = 1 << (bits - 1)
    return ((v + half) % (1 << bits)) - half


def q28(c):
    return int(round(c * Q28))


# ---- kernels, straight from the rules -----------------------------------

def df_whole_sum(order, coefs, state, xs, rounding=0):
    """y = (sum b_j x[n-j] - sum a_j y[n-j] + rounding) >> 28, one 64-bit sum."""
    b, a = coefs[:order + 1], coefs[order + 1:]
    xh, yh = list(state[:order]), list(state[order:])
    out = []
    for x in xs:
        acc = rounding + b[0] * x
        for j in range(order):
            acc += b[j + 1] * xh[j] - a[j + 1] * yh[j]
        y = wrap(wrap(acc, 64) >> 28, 32)
        xh = [x] + xh[:-1]
        yh = [y] + yh[:-1]
        out.append(y)
    return out, xh + yh


def df_per_term(order, coefs, state, xs):
    """Every product shifted by itself, the terms summed in 32 bits."""
    b, a = coefs[:order + 1], coefs[order + 1:]
    xh, yh = list(state[:order]), list(state[order:])
    out = []
    for x in xs:
        y = (b[0] * x) >> 28
        for j in range(order):
            y += ((b[j + 1] * xh[j]) >> 28) - ((a[j + 1] * yh[j]) >> 28)
        y = wrap(y, 32)
        if order:
            xh = [x] + xh[:-1]
            yh = [y] + yh[:-1]
        out.append(y)
    return out, xh + yh


def df_high_words(order, coefs, state, xs, scale):
    """Q31/Q30 forms: high words of the products, the sum times `scale`."""
    b, a = coefs[:order + 1], coefs[order + 1:]
    xh, yh = list(state[:order]), list(state[order:])
    out = []
    for x in xs:
        s = (b[0] * x) >> 32
        for j in range(order):
            s += ((b[j + 1] * xh[j]) >> 32) - ((a[j + 1] * yh[j]) >> 32)
        y = wrap(s * scale, 32)
        xh = [x] + xh[:-1]
        yh = [y] + yh[:-1]
        out.append(y)
    return out, xh + yh


def df_double_feedback(coefs, state, xs):
    """Second order whose feedback keeps the 28 fraction bits of y."""
    b0, b1, b2, _, a1, a2 = coefs
    x1, x2, y1, y2, f1, f2 = state
    out = []
    for x in xs:
        acc = b0 * x + b1 * x1 + b2 * x2 - a1 * y1 - a2 * y2 - ((a1 * f1) >> 28) - ((a2 * f2) >> 28)
        acc = wrap(acc, 64)
        y = wrap(acc >> 28, 32)
        f = acc & (Q28 - 1)
        x2, x1 = x1, x
        y2, y1 = y1, y
        f2, f1 = f1, f
        out.append(y)
    return out, [x1, x2, y1, y2, f1, f2]


# ---- coefficient design (floating point, then quantised) ----------------

def peaking(fs, f0, q, gain_db):
    big_a = 10 ** (gain_db / 40)
    w = 2 * math.pi * f0 / fs
    alpha = math.sin(w) / (2 * q)
    b = [1 + alpha * big_a, -2 * math.cos(w), 1 - alpha * big_a]
    a = [1 + alpha / big_a, -2 * math.cos(w), 1 - alpha / big_a]
    return [c / a[0] for c in b], [c / a[0] for c in a]


def lowpass1(fs, fc):
    k = math.tan(math.pi * fc / fs)
    b = [k / (1 + k), k / (1 + k)]
    a = [1.0, (k - 1) / (1 + k)]
    return b, a


def lowpass2(fs, fc, q):
    w = 2 * math.pi * fc / fs
    alpha = math.sin(w) / (2 * q)
    b = [(1 - math.cos(w)) / 2, 1 - math.cos(w), (1 - math.cos(w)) / 2]
    a = [1 + alpha, -2 * math.cos(w), 1 - alpha]
    return [c / a[0] for c in b], [c / a[0] for c in a]


def quantise(b, a, scale=Q28):
    return [int(round(c * scale)) for c in b] + [scale] + [int(round(c * scale)) for c in a[1:]]


def cascade(sections):
    b, a = np.array([1.0]), np.array([1.0])
    for sb, sa in sections:
        b, a = np.convolve(b, sb), np.convolve(a, sa)
    return list(b), list(a)


# ---- the cases ---------------------------------------------------------

def build():
    rng = np.random.default_rng(8111)

    def block(n, bits):
        lim = 1 << (bits - 1)
        return [int(v) for v in rng.integers(-lim, lim, size=n)]

    lp1 = lowpass1(48000, 1000)
    pk = peaking(48000, 1000, 0.7, 9.0)
    boost = peaking(44100, 200, 1.0, 12.0)
    lp2 = lowpass2(48000, 4000, 0.8)
    third = cascade([lp1, lp2])
    fourth = cascade([pk, lp2])
    # Q30 holds coefficients below 2 only: poles near the origin.
    third_wide = cascade([lowpass1(48000, 9000), lowpass2(48000, 12000, 0.7)])
    sixth = cascade([pk, lp2, peaking(48000, 8000, 2.0, -6.0)])

    cases = []

    def add(name, kernel, order, coefs, state, n, blocks, bits):
        cases.append((name, kernel, order, coefs, state, n, blocks, block(n * blocks, bits)))

    add("first_order_lowpass", "1st", 1, quantise(*lp1), [0, 0], 128, 2, 24)
    add("first_order_full_scale", "1st", 1, quantise(*lp1), [123456789, -98765432], 64, 2, 32)
    add("second_order_peak", "2nd", 2, quantise(*pk), [0] * 4, 256, 2, 24)
    add("second_order_boost_wraps", "2nd", 2, quantise(*boost), [0] * 4, 256, 2, 32)
    add("second_order_high_precision", "2ndhp", 2, quantise(*pk), [1000, -2000, 3000, -4000], 256, 2, 24)
    add("third_order_lowpass", "3rd", 3, quantise(*third), [0] * 6, 128, 2, 24)
    add("generic_order2_peak", "generic", 2, quantise(*pk), [0] * 4, 256, 2, 24)
    add("generic_order4_cascade", "generic", 4, quantise(*fourth), [0] * 8, 256, 2, 24)
    add("generic_order6_cascade", "generic", 6, quantise(*sixth), [0] * 12, 128, 2, 24)
    add("generic_order0_gain", "generic", 0, [q28(0.5), Q28], [], 32, 1, 32)
    # Q31 cannot hold 1.0; a0 is never read, so it is stored as 0.
    q31 = quantise(*lp1, 1 << 31)
    q31[2] = 0
    add("q31_first_order", "q31_1st", 1, q31, [0, 0], 128, 1, 24)
    add("q30_second_order", "q30_2nd", 2, quantise(*lp2, 1 << 30), [0] * 4, 128, 1, 24)
    add("q30_third_order", "q30_3rd", 3, quantise(*third_wide, 1 << 30), [0] * 6, 128, 1, 24)
    add("second_order_double_feedback", "2nddp", 2, quantise(*pk), [0] * 6, 256, 2, 24)

    lines = ["# Generated by tests/tools/gen_kernel_vectors.py; do not edit."]
    for name, kernel, order, coefs, state, n, blocks, xs in cases:
        assert all(-(1 << 31) <= c < (1 << 31) for c in coefs), name
        st = list(state)
        outs = []
        for k in range(blocks):
            chunk = xs[k * n:(k + 1) * n]
            if kernel in ("1st", "2nd", "3rd"):
                o, st = df_whole_sum(order, coefs, st, chunk)
            elif kernel == "2ndhp":
                o, st = df_whole_sum(order, coefs, st, chunk, rounding=1 << 27)
            elif kernel == "generic":
                o, st = df_per_term(order, coefs, st, chunk)
            elif kernel == "q31_1st":
                o, st = df_high_words(order, coefs, st, chunk, 2)
            elif kernel in ("q30_2nd", "q30_3rd"):
                o, st = df_high_words(order, coefs, st, chunk, 4)
            else:
                o, st = df_double_feedback(coefs, st, chunk)
            outs += o
        lines.append(f"case {name} {kernel} {order} {n} {blocks}")
        for tag, vals in (("coefs", coefs), ("state", state), ("in", xs), ("out", outs), ("final", st)):
            lines.append(" ".join([tag] + [str(v) for v in vals]))
        lines.append("end")

    # Square roots of Qq numbers against the exact integer square root.
    for _ in range(48):
        q = int(rng.integers(0, 32))
        x = int(rng.integers(0, 1 << 31))
        if q % 2 == 0:
            r = math.isqrt(x << q)
        else:
            r = (math.isqrt(((2 * x) % (1 << 32)) << (q + 1)) >> 1) & 0x7fffffff
        lines.append(f"sqrt {x} {q} {r}")

    # Vector multiplies.
    for _ in range(32):
        a = int(rng.integers(-(1 << 31), 1 << 31))
        b = int(rng.integers(-(1 << 31), 1 << 31))
        q = int(rng.integers(20, 32))
        hi = (a * b) >> 32
        dm = min((2 * a * b) >> 32, (1 << 31) - 1)
        sm = wrap(dm << (31 - q), 32)
        lines.append(f"mpy {a} {b} {q} {hi} {sm}")
    return "\n".join(lines) + "\n"


if __name__ == "__main__":
    sys.exit(vector_tool.run(sys.argv, build, __doc__))
