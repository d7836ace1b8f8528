#!/usr/bin/python3
"""Writes SVKFilterBankTables.c: the 1024-tap prototype of the 64-band
filter bank and the bank's and the FFT's formula tables.

The prototype starts from a root-raised-cosine low-pass (cutoff pi/128,
full roll-off, Kaiser window) and is refined by Gauss-Newton steps on the
bank's reconstruction: analysis followed by synthesis, exactly as the fixed
point code forms them but in double precision, must give a unit impulse
960 samples later for every input phase. The table keeps the symmetry
h[1023 - n] = -h[n] (the prototype's sign flips every 128 taps fold the
modulation into the window). The formula tables are evaluated in single
precision and truncated.

  design_fbank_tables.py OUT.c        write the tables
  design_fbank_tables.py --check C    compare a committed file: every line
                                      outside the prototype exactly, the
                                      prototype within 64 Q31 units
"""
import sys

import numpy as np
import scipy.sparse

N = 1024
HOP = 64
DELAY = 960
STEPS = 3
LAMBDA = 1e-2


def float32_table(values):
    v = np.asarray(values, dtype=np.float32) * np.float32(2.0 ** 31)
    v = np.minimum(v.astype(np.float64), 2147483647.0)
    return np.trunc(v).astype(np.int64)


def formula_tables():
    n = np.arange(128, dtype=np.float32)
    pi = np.float32(np.pi)
    theta = (np.float32(2) * n + np.float32(1)) * pi / np.float32(256)
    cos_t = float32_table(np.sin(theta))
    sin_t = float32_table(-np.cos(theta))
    k = np.arange(64, dtype=np.float32)
    sign = np.where(np.arange(64) % 2 == 0, np.float32(0.5), np.float32(-0.5)).astype(np.float32)
    a = pi * k / np.float32(128)
    exp_t = np.empty(128, dtype=np.int64)
    exp_t[0::2] = float32_table(sign * np.cos(a))
    exp_t[1::2] = float32_table(sign * np.sin(a))
    kk = np.arange(129, dtype=np.float32)
    b = np.float32(2) * pi * kk / np.float32(256)
    fft_t = np.empty(258, dtype=np.int64)
    fft_t[0::2] = float32_table(np.cos(b))
    fft_t[1::2] = float32_table(np.sin(b))
    swaps = []
    for i in range(128):
        r = int(format(i, '07b')[::-1], 2)
        if i < r:
            swaps += [2 * i, 2 * r]
    swaps += [0, 0] * (65 - len(swaps) // 2)
    return cos_t, sin_t, exp_t, fft_t, swaps


def modulation_kernel():
    """Q[n, m]: the real gain from the analysis tap m to the synthesis tap
    n through all 64 bands, with every fixed scale factor of the code."""
    j = np.arange(128)
    C = np.sin((2 * j + 1) * np.pi / 256)
    S = -np.cos((2 * j + 1) * np.pi / 256)
    k = np.arange(64)
    w = 0.5 * np.where(k % 2 == 0, 1.0, -1.0) * np.exp(1j * np.pi * k / 128)
    fft = np.exp(-2j * np.pi * np.outer(k, j) / 128)
    phi = 1j * w[:, None] * np.conj((S + 1j * C)[None, :] * fft) / 128
    psi = 2 * np.conj(w)[:, None] * fft * (C - 1j * S)[None, :]
    return 8 * np.real(psi.T @ phi)


def reconstruction_terms():
    """Every product h[n] h[m] Q that lands in output lag d of an impulse at
    phase p: (row, n, m, weight) with row = p * R + d."""
    Q = modulation_kernel()
    R = 2 * N + HOP
    rows, ns, ms, qs = [], [], [], []
    n = np.arange(N)
    for p in range(HOP):
        t0 = 64 * 40 + p
        for b in range(24, 60):
            m = 64 * b + 63 - t0
            if not 0 <= m < N:
                continue
            q = Q[n % 128, m % 128]
            keep = q != 0
            T = 64 * b + 1023 - n[keep]
            rows.append(p * R + (T - t0))
            ns.append(n[keep])
            ms.append(np.full(keep.sum(), m))
            qs.append(q[keep])
    rows = np.concatenate(rows)
    uniq, idx = np.unique(rows, return_inverse=True)
    target = np.isin(uniq, [p * R + DELAY for p in range(HOP)]).astype(float)
    return idx, len(uniq), np.concatenate(ns), np.concatenate(ms), np.concatenate(qs), target


def half(n):
    """Parameter index and sign of tap n under h[1023 - n] = -h[n]."""
    return np.where(n < 512, n, 1023 - n), np.where(n < 512, 1.0, -1.0)


def design():
    idx, rows, ns, ms, qs, target = reconstruction_terms()
    pn, sn = half(ns)
    pm, sm = half(ms)
    L = 1 << 16
    w = np.abs(np.fft.fftfreq(L) * 2 * np.pi)
    w0 = np.pi / 128
    H2 = np.where(w >= 2 * w0, 0.0, 0.5 * (1 + np.cos(np.pi * w / (2 * w0))))
    h = np.fft.ifft(np.sqrt(H2) * np.exp(-1j * np.fft.fftfreq(L) * 2 * np.pi * 511.5)).real[:N]
    h *= np.kaiser(N, 2.0)
    h *= np.where((np.arange(N) // 128) % 2 == 0, 1.0, -1.0)
    x = h[:512].copy()

    s = sn * sm * qs

    def residual(x):
        return np.bincount(idx, weights=s * x[pn] * x[pm], minlength=rows) - target

    # unit gain first, then Gauss-Newton on the whole reconstruction
    gain = residual(x)[np.flatnonzero(target)].mean() + 1
    x /= np.sqrt(gain)
    x0 = x.copy()
    lam2 = LAMBDA ** 2
    for _ in range(STEPS):
        r = residual(x)
        # The Jacobian has two entries per term in some 127000 rows: kept
        # sparse, the step is solved from its 512-square normal equations
        # (full rank through the damping) instead of a dense least-squares
        # on half a gigabyte.
        J = scipy.sparse.csr_matrix(
            (np.concatenate([s * x[pm], s * x[pn]]),
             (np.concatenate([idx, idx]), np.concatenate([pn, pm]))), shape=(rows, 512))
        # stay near the smooth start so that the bands keep their selectivity
        A = (J.T @ J).toarray() + lam2 * np.eye(512)
        x = x - np.linalg.solve(A, J.T @ r + lam2 * (x - x0))
    h = np.concatenate([x, -x[::-1]])
    return np.round(h * 2.0 ** 31).astype(np.int64)


def c_array(ctype, name, values, per_line=6):
    lines = [f"const {ctype} {name}[{len(values)}] = {{"]
    for i in range(0, len(values), per_line):
        lines.append("    " + ", ".join(str(int(v)) for v in values[i:i + per_line]) + ",")
    lines.append("};")
    return lines


def write(proto):
    cos_t, sin_t, exp_t, fft_t, swaps = formula_tables()
    out = ["/* Generated by tools/design_fbank_tables.py; do not edit. */",
           '#include "SVKFilterBank.h"', "",
           "/* prototype, Q31: reconstructs at unit gain with a delay of 960 */"]
    out += c_array("int32_t", "FilterBankCoeffs_I32", proto)
    out += ["", "/* sin((2n+1) pi/256) */"] + c_array("int32_t", "FBankCosineTables_I32", cos_t)
    out += ["", "/* -cos((2n+1) pi/256) */"] + c_array("int32_t", "FBankSineTables_I32", sin_t)
    out += ["", "/* 0.5 (-1)^k (cos, sin)(pi k/128) */"] + c_array("int32_t", "FBankExpTables_I32", exp_t)
    out += ["", "/* (cos, sin)(2 pi k/256) */"] + c_array("int32_t", "FftCos_SineTables_128_I32", fft_t)
    out += ["", "/* bit-reversal swaps in words */"] + c_array("uint16_t", "FftBitReverseTables_128_I32", swaps, 10)
    return "\n".join(out) + "\n"


def check(path):
    proto = design()
    want = write(proto).splitlines()
    have = open(path).read().splitlines()
    if len(want) != len(have):
        print("line count differs")
        return 1
    start = want.index("const int32_t FilterBankCoeffs_I32[1024] = {")
    end = want.index("};", start)
    for i, (w, h) in enumerate(zip(want, have)):
        if start < i < end:
            a = [int(v) for v in w.strip(" ,").split(",")]
            b = [int(v) for v in h.strip(" ,").split(",")]
            if len(a) != len(b) or max(abs(p - q) for p, q in zip(a, b)) > 64:
                print(f"line {i + 1}: prototype differs: {h}")
                return 1
        elif w != h:
            print(f"line {i + 1}: want {w!r} have {h!r}")
            return 1
    return 0


if __name__ == "__main__":
    if sys.argv[1] == "--check":
        sys.exit(check(sys.argv[2]))
    with open(sys.argv[1], "w") as f:
        f.write(write(design()))
