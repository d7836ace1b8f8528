#!/usr/bin/python3
"""Measures the loudness stage's equaliser after each equaliser tuning of
the host entry (impulse through the library, FFT in numpy) against the
cookbook response of the tuning's bands and its pre- and post-gain, at
44100 Hz: within 0.1 dB from 50 Hz to 0.45 fs. Below 50 Hz the
equaliser's fixed-point low-frequency bands (80 Hz here) drift from the
cookbook by up to about 0.2 dB (0.21 dB at 36 Hz for the speaker's 80 Hz
-20 dB shelf alone), so from 20 Hz the bound is 0.25 dB.

    check_tuning_responses.py PRINTER PEQ_TEST_DIR
"""
import subprocess
import sys

import numpy as np

LENGTH = 1 << 16
IMPULSE = float(1 << 27)
FS = 44100
TOLERANCE_DB = 0.1
LOW_TOLERANCE_DB = 0.25
LOW_EDGE_HZ = 50.0

# name: (pre-gain, post-gain in 0.001 dB, bands as (type, Q x 1000, F in mHz, G in 0.001 dB))
TUNINGS = {
    "speaker": (1, -2000, [(1, 1000, 80000, -20000), (0, 1000, 300000, 4000), (0, 1000, 2000000, -100),
                           (0, 3000, 10000000, -2000)]),
    "1": (-3000, 6000, [(0, 1000, 80000, 3000), (0, 1000, 120000, 3000), (0, 2000, 1000000, 3000),
                        (2, 1000, 7000000, 4000)]),
    "2": (-3000, 6000, [(0, 1000, 80000, 4000), (0, 1000, 200000, 4000), (0, 1000, 4000000, 3000),
                        (2, 1000, 7000000, 4000)]),
    "3": (-3000, 6000, [(0, 1000, 80000, 3000), (0, 1000, 120000, 3000), (0, 2000, 1000000, 2000),
                        (2, 1000, 7000000, 1000)]),
    "4": (-3000, 6000, [(0, 1000, 80000, 5000), (0, 1000, 120000, 3000), (0, 2000, 1000000, 3000),
                        (0, 1000, 7000000, 4000)]),
}


def main(argv):
    sys.path.insert(0, argv[2])
    from check_peq_responses import cookbook

    failures = []
    for name, (pre, post, bands) in TUNINGS.items():
        out = subprocess.run([argv[1], name, str(LENGTH)], check=True, capture_output=True, text=True).stdout
        both = np.array([int(v) for v in out.split()], dtype=float).reshape(-1, 2)
        h = (both[:, 0] - both[:, 1]) / (2 * IMPULSE)
        spectrum = np.fft.rfft(h)
        f = np.fft.rfftfreq(LENGTH, 1.0 / FS)
        keep = (f >= 20.0) & (f <= 0.45 * FS)
        expected = np.full(np.count_nonzero(keep), 10.0 ** ((pre + post) / 20000.0), dtype=complex)
        for band in bands:
            expected *= cookbook(band, FS, f[keep])
        dev = np.abs(20 * np.log10(np.abs(spectrum[keep]) / np.abs(expected)))
        low = f[keep] < LOW_EDGE_HZ
        err, low_err = np.max(dev[~low]), np.max(dev[low])
        ok = err <= TOLERANCE_DB and low_err <= LOW_TOLERANCE_DB
        print(f"tuning {name}: {err:.4f} dB from {LOW_EDGE_HZ:g} Hz, {low_err:.4f} dB below {'ok' if ok else 'FAIL'}")
        if not (np.isfinite(err) and np.isfinite(low_err)) or not ok:
            failures.append(name)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
