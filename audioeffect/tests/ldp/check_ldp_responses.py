#!/usr/bin/python3
"""Checks pieces of the loudness stage against numpy references.

- the 128-point FFT on random blocks against numpy.fft.fft, within the
  truncation of its five twiddle stages;
- the level control on steady pink noise at -40, -20 and -3 dBFS: the
  K-weighted mean square of the output (the weighting from the filters'
  own coefficients, run in double precision by scipy) settles near the
  target of -11 dB where the gain limits allow it (within 3 dB: on noise
  the level is the larger of two estimates, the fast one following each
  frame's power whenever peaks near full scale, so it settles a little
  low), and at the +16 dB limit where they do not.

usage: check_ldp_responses.py PROBE
"""
import subprocess
import sys

import numpy as np
import scipy.signal

FULL = 2.0 ** 23


def run(probe, mode, words):
    out = subprocess.run([probe, mode], input=words.astype('<i4').tobytes(), stdout=subprocess.PIPE, check=True)
    return np.frombuffer(out.stdout, dtype='<i4').astype(np.int64)


def check_fft(probe):
    rng = np.random.default_rng(46)
    blocks = rng.integers(-2 ** 23, 2 ** 23, size=(40, 256))
    got = run(probe, 'fft', blocks.reshape(-1)).reshape(40, 256)
    worst = 0.0
    for b, g in zip(blocks, got):
        want = np.fft.fft(b[0::2] + 1j * b[1::2])
        err = np.abs((g[0::2] + 1j * g[1::2]) - want)
        worst = max(worst, err.max())
    print(f'fft: largest error {worst:.1f} units on outputs up to {2 ** 30:.0f}')
    return worst <= 256


def pink(n, rng):
    spec = np.fft.rfft(rng.standard_normal(n))
    f = np.arange(len(spec))
    spec[1:] /= np.sqrt(f[1:])
    spec[0] = 0
    x = np.fft.irfft(spec, n)
    return x / np.sqrt(np.mean(x ** 2))


# the level control's own K-weighting (Q28 coefficients, 48 kHz)
PRE = ([412081952, -722546688, 321691136], [268435456, -453832896, 196623808])
RLB = ([268435456, -536870912, 268435456], [268435456, -534199296, 265770496])


def k_weighted_ms(x):
    for b, a in (PRE, RLB):
        x = scipy.signal.lfilter(np.array(b) / 2.0 ** 28, np.array(a) / 2.0 ** 28, x)
    return np.mean(x ** 2)


def check_llc(probe):
    rng = np.random.default_rng(7)
    seconds = 24
    n = 48000 * seconds // 256 * 256
    ok = True
    target = -11.0
    for dbfs, expect in ((-40, None), (-20, target), (-3, target)):
        left = pink(n, rng) * FULL * 10 ** (dbfs / 20)
        right = pink(n, rng) * FULL * 10 ** (dbfs / 20)
        words = np.clip(np.round(np.stack([left, right], axis=1)), -FULL, FULL - 1).astype(np.int64)
        out = run(probe, 'llc', words.reshape(-1)).reshape(-1, 2)
        if np.any(out[:512] != 0):
            print('llc: the first 512 outputs are not zero')
            ok = False
        tail = slice(n - 48000 * 6, n)
        level_in = 10 * np.log10(np.mean([k_weighted_ms(words[tail.start - 512:tail.stop - 512, c] / FULL)
                                          for c in (0, 1)]))
        level_out = 10 * np.log10(np.mean([k_weighted_ms(out[tail, c] / FULL) for c in (0, 1)]))
        gain = level_out - level_in
        want, within = (expect, 3.0) if expect is not None else (level_in + 16, 0.5)
        print(f'llc: pink noise {dbfs} dBFS: K-weighted {level_in:.1f} dB in, {level_out:.1f} dB out '
              f'(gain {gain:+.1f} dB, expected {want:.1f} dB within {within} dB)')
        if abs(level_out - want) > within or gain > 16.2 or gain < -9.2:
            ok = False
    return ok


def main():
    probe = sys.argv[1]
    ok = check_fft(probe)
    ok = check_llc(probe) and ok
    return 0 if ok else 1


if __name__ == '__main__':
    sys.exit(main())
