#!/usr/bin/python3
"""Runs the impulse-response printer and checks, with numpy, that every
rate's table keeps its 48 kHz shape: magnitudes within 0.5 dB from 20 Hz
up to 0.4 fs, both measured from the fixed-point impulse responses.

    check_table_responses.py PRINTER
"""
import subprocess
import sys

import numpy as np

TOLERANCE_DB = 0.5


def response(h, fs, freqs):
    n = np.arange(len(h))
    return np.exp(-2j * np.pi * np.outer(freqs, n) / fs) @ h


def main(argv):
    lines = subprocess.run([argv[1]], check=True, capture_output=True, text=True).stdout.splitlines()
    shapes = {}
    for line in lines:
        words = line.split()
        name, rate = words[0], int(words[1])
        shapes.setdefault(name, {})[rate] = np.array([int(w) for w in words[3:]], dtype=float)
    failures = []
    checked = 0
    for name, rates in shapes.items():
        reference = rates[48000]
        for rate, h in rates.items():
            freqs = np.geomspace(20.0, 0.4 * rate, 200)
            ref = np.abs(response(reference, 48000, freqs))
            got = np.abs(response(h, rate, freqs))
            err = np.max(np.abs(20 * np.log10(got / ref)))
            checked += 1
            if not np.isfinite(err) or err > TOLERANCE_DB:
                failures.append(f"{name} at {rate} Hz: {err:.3f} dB")
    if checked != 19 * 9:
        failures.append(f"expected 171 tables, got {checked}")
    for f in failures:
        print(f, file=sys.stderr)
    print(f"{checked} tables checked, {len(failures)} outside {TOLERANCE_DB} dB")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
