#!/usr/bin/env python3
"""Plots the magnitude responses of impulse responses written by
`svkhost --impulse` (relative to the impulse's half scale), the left and the
right output in two panels: the crosstalk canceller of the speaker tuning
shapes each channel differently from their sum.

An item may name the status triple it was made with; the curves of a triple
with the boost on (boost status 4 or 14) are dashed and marked as
level-dependent, since the boost's level control and compressor give
another response at another level.

usage: plot_response.py OUT.png LABEL=IMPULSE.wav[=H,B,M] [...]"""
import sys
import wave

import matplotlib

matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

IMPULSE = 16384.0
BOOST_ON = (4, 14)


def responses(path):
    with wave.open(path) as w:
        rate = w.getframerate()
        x = np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2) / IMPULSE
    freqs = np.fft.rfftfreq(len(x), 1.0 / rate)[1:]
    return freqs, [20 * np.log10(np.maximum(np.abs(np.fft.rfft(x[:, c])[1:]), 1e-6)) for c in (0, 1)]


def parse(item):
    label, _, rest = item.partition("=")
    path, _, triple = rest.partition("=")
    level_dependent = False
    if triple:
        statuses = [int(v) for v in triple.split(",")]
        if len(statuses) != 3:
            raise ValueError(f"bad status triple in {item!r}")
        level_dependent = statuses[1] in BOOST_ON
    return label, path, level_dependent


def main():
    if len(sys.argv) < 3:
        print(__doc__, file=sys.stderr)
        return 2
    items = [parse(item) for item in sys.argv[2:]]
    fig, axes = plt.subplots(2, 1, figsize=(10, 8), sharex=True)
    for label, path, level_dependent in items:
        f, db = responses(path)
        if level_dependent:
            label += " (level-dependent: at half scale)"
        for ax, channel in zip(axes, db):
            ax.semilogx(f, channel, label=label, linestyle="--" if level_dependent else "-")
    for ax, name in zip(axes, ("left", "right")):
        ax.set_xlim(20, 20000)
        ax.set_ylabel("magnitude (dB)")
        ax.set_title(f"libsvkeffect: response of each tuning, {name} output (impulse on both inputs)")
        ax.grid(True, which="both", alpha=0.3)
        ax.legend(fontsize="small")
    axes[1].set_xlabel("frequency (Hz)")
    fig.tight_layout()
    fig.savefig(sys.argv[1], dpi=100)
    return 0


if __name__ == "__main__":
    sys.exit(main())
