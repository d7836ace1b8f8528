#!/usr/bin/python3
"""Measures the equaliser's magnitude response (impulse through the library,
FFT in numpy) and checks it against the analytic cookbook response of the
same bands, in double precision: within 0.1 dB from 20 Hz to 0.45 fs.

The filter truncates its sums, and for low corner frequencies the recursion
amplifies that bias into a slowly built offset that would swamp the lowest
bins; half the difference of the responses to a positive and a negative
impulse keeps the filter's response and cancels the offset.

    check_peq_responses.py PRINTER
"""
import subprocess
import sys

import numpy as np

TOLERANCE_DB = 0.1
LENGTH = 1 << 16
IMPULSE = float(1 << 27)
RATES = [44100, 48000, 16000]

# (type, Q x 1000, F in mHz, G in 0.001 dB); type 0 peaking, 1 low shelf,
# 2 high shelf (Q is the shelf slope).
BANDS = {
    "peak 1 kHz Q1 +6": [(0, 1000, 1000000, 6000)],
    "peak 200 Hz Q2 -9": [(0, 2000, 200000, -9000)],
    "peak 5 kHz Q0.5 +12": [(0, 500, 5000000, 12000)],
    "low shelf 100 Hz +6": [(1, 1000, 100000, 6000)],
    "low shelf 300 Hz S0.5 -10": [(1, 500, 300000, -10000)],
    "high shelf 3 kHz S0.7 -6": [(2, 700, 3000000, -6000)],
    "high shelf 6 kHz +9": [(2, 1000, 6000000, 9000)],
    "four bands": [(1, 1000, 100000, 4000), (0, 1400, 1000000, -3000), (0, 2000, 3000000, 5000),
                   (2, 800, 6000000, -4000)],
}


def cookbook(band, fs, f):
    kind, q, freq, gain = band
    A = 10.0 ** (gain / 40000.0)
    w0 = 2 * np.pi * (freq / 1000.0) / fs
    q = q / 1000.0
    cs, sn = np.cos(w0), np.sin(w0)
    if kind == 0:
        alpha = sn / (2 * q)
        b = [1 + alpha * A, -2 * cs, 1 - alpha * A]
        a = [1 + alpha / A, -2 * cs, 1 - alpha / A]
    else:
        alpha = sn / 2 * np.sqrt((A + 1 / A) * (1 / q - 1) + 2)
        beta = 2 * np.sqrt(A) * alpha
        if kind == 1:
            b = [A * ((A + 1) - (A - 1) * cs + beta), 2 * A * ((A - 1) - (A + 1) * cs),
                 A * ((A + 1) - (A - 1) * cs - beta)]
            a = [(A + 1) + (A - 1) * cs + beta, -2 * ((A - 1) + (A + 1) * cs), (A + 1) + (A - 1) * cs - beta]
        else:
            b = [A * ((A + 1) + (A - 1) * cs + beta), -2 * A * ((A - 1) + (A + 1) * cs),
                 A * ((A + 1) + (A - 1) * cs - beta)]
            a = [(A + 1) - (A - 1) * cs + beta, 2 * ((A - 1) - (A + 1) * cs), (A + 1) - (A - 1) * cs - beta]
    z = np.exp(-1j * 2 * np.pi * f / fs)
    return (b[0] + b[1] * z + b[2] * z * z) / (a[0] + a[1] * z + a[2] * z * z)


def main(argv):
    failures = []
    for fs in RATES:
        for name, bands in BANDS.items():
            if any(band[2] / 1000.0 >= 0.45 * fs for band in bands):
                continue
            args = [argv[1], str(fs), str(LENGTH)] + [str(v) for band in bands for v in band]
            out = subprocess.run(args, check=True, capture_output=True, text=True).stdout
            both = np.array([int(v) for v in out.split()], dtype=float).reshape(-1, 2)
            h = (both[:, 0] - both[:, 1]) / (2 * IMPULSE)
            spectrum = np.fft.rfft(h)
            f = np.fft.rfftfreq(LENGTH, 1.0 / fs)
            keep = (f >= 20.0) & (f <= 0.45 * fs)
            expected = np.ones(np.count_nonzero(keep), dtype=complex)
            for band in bands:
                expected *= cookbook(band, fs, f[keep])
            err = np.max(np.abs(20 * np.log10(np.abs(spectrum[keep]) / np.abs(expected))))
            status = "ok" if err <= TOLERANCE_DB else "FAIL"
            print(f"{fs} Hz {name}: {err:.4f} dB {status}")
            if not np.isfinite(err) or err > TOLERANCE_DB:
                failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
