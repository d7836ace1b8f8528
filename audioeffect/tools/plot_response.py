#!/usr/bin/env python3
"""Plots the magnitude response of impulse responses written by
`svkhost --impulse` (left channel, relative to the impulse's half scale).

usage: plot_response.py OUT.png LABEL=IMPULSE.wav [LABEL=IMPULSE.wav ...]"""
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

IMPULSE = 16384.0


def response(path):
    with wave.open(path) as w:
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2)[:, 0] / IMPULSE
    spectrum = np.fft.rfft(x)
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)
    return freqs[1:], 20 * np.log10(np.maximum(np.abs(spectrum[1:]), 1e-6))


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    fig, ax = plt.subplots(figsize=(10, 5))
    for item in sys.argv[2:]:
        label, _, path = item.partition("=")
        f, db = response(path)
        ax.semilogx(f, db, label=label)
    ax.set_xlim(20, 20000)
    ax.set_xlabel("frequency (Hz)")
    ax.set_ylabel("magnitude (dB)")
    ax.set_title("libsvkeffect: response of each tuning (left channel)")
    ax.grid(True, which="both", alpha=0.3)
    ax.legend()
    fig.tight_layout()
    fig.savefig(sys.argv[1], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main())
