#!/usr/bin/env python3
"""Runs svkhost on a sweep and on noise made by sox at 44.1 kHz with the
schedule (3,5,4) -> (1,4,4) -> (2,5,1) -> (3,5,1) and checks the output
file: all-off stretches are the input, every change starts at the held
sample and the fade back to all off follows the blend formula, ON stretches
do not wrap, and the impulse delays of the boost and speaker tunings; that
--help names the impulse that --impulse writes, and that the response plot
draws both channels with the boost marked as level-dependent."""
import pathlib
import subprocess
import sys
import tempfile
import wave

import numpy as np

RATE = 44100
BUFFER_FRAMES = 980  # 45 buffers per second: the changes fall on buffer starts
FADE = 4096
SCHEDULE = "0=3,5,4;1=1,4,4;2=2,5,1;3=3,5,1"


def read(path):
    with wave.open(str(path)) as w:
        assert w.getnchannels() == 2 and w.getsampwidth() == 2
        return np.frombuffer(w.readframes(w.getnframes()), dtype="<i2").reshape(-1, 2).astype(np.int64)


def run(host, *args):
    subprocess.run([host, "--quiet", *map(str, args)], check=True)


def check_schedule(host, tmp, source, smooth):
    out = tmp / "out.wav"
    log = tmp / "log.txt"
    run(host, "--buffer", BUFFER_FRAMES * 4, "--schedule", SCHEDULE, "--log", log, source, out)
    x, y = read(source), read(out)
    assert x.shape == y.shape, (x.shape, y.shape)
    assert np.array_equal(x[:RATE], y[:RATE]), "the first second is all off"
    for change in (RATE, 2 * RATE, 3 * RATE):
        assert np.array_equal(y[change], y[change - 1]), f"held sample at {change}"
    # Back to all off at 3 s: the blend of the input with the held frame.
    start = 3 * RATE
    held = y[start - 1]
    w = np.arange(FADE, 0, -1)[:, None]
    want = (x[start:start + FADE] * (FADE - w) + held * w) >> 12
    assert np.array_equal(y[start:start + FADE], want), "fade to all off"
    assert np.array_equal(y[start + FADE:], x[start + FADE:]), "all off after the fade"
    on = y[RATE:3 * RATE]
    if smooth:
        # Below 8 kHz a full-scale sine moves at most 36500 per sample; a
        # wrapped sample jumps by nearly 65536.
        assert np.abs(np.diff(on, axis=0)).max() < 45000, "no wrap-around while on"
    assert np.abs(on).max() > 1000, "the effect passes sound"
    return log


def check_remaining(host, tmp, source):
    log = tmp / "log1000.txt"
    run(host, "--buffer", 1000, "--schedule", "0=1,5,4", "--log", log, source, tmp / "o.wav")
    lines = log.read_text().splitlines()  # priority letter, empty tag, text
    assert "E/: SVK remaining_sample:10" in lines, "a 250-frame buffer ends with 10 frames"


def check_delays(host, tmp):
    def response(triple):
        path = tmp / f"imp{triple}.wav"
        run(host, "--impulse", triple, "--frames", 4096, path)
        return read(path)[:, 0]

    boost = response("3,4,4")
    assert np.argmax(np.abs(boost)) == 1760, np.argmax(np.abs(boost))
    speaker = response("1,5,4")
    assert np.nonzero(speaker)[0][0] >= 288, np.nonzero(speaker)[0][0]
    off = response("3,5,4")
    assert off[0] == 16384 and not off[1:].any()


def check_help_and_plot(host, tmp):
    usage = subprocess.run([host, "--help"], capture_output=True, text=True, check=True).stderr
    assert "half-scale impulse (16384" in usage and "unit impulse" not in usage, usage
    notes = {}
    for triple in ("1,5,4", "1,4,4"):
        done = subprocess.run([host, "--impulse", triple, "--frames", "2048", tmp / f"p{triple}.wav"], capture_output=True,
                              text=True, check=True)
        notes[triple] = done.stderr
    assert "level-dependent" not in notes["1,5,4"] and "level-dependent" in notes["1,4,4"], notes
    # The plot script, run with its own drawing calls recorded: two panels,
    # one curve per file in each, the boost's dashed and labelled.
    plot = pathlib.Path(__file__).resolve().parents[2] / "tools" / "plot_response.py"
    probe = (
        "import runpy, sys\n"
        "import matplotlib\n"
        "matplotlib.use('Agg')\n"
        "import matplotlib.axes\n"
        "calls = []\n"
        "orig = matplotlib.axes.Axes.semilogx\n"
        "def spy(self, *a, **k):\n"
        "    calls.append((id(self), k.get('label'), k.get('linestyle')))\n"
        "    return orig(self, *a, **k)\n"
        "matplotlib.axes.Axes.semilogx = spy\n"
        "sys.argv = sys.argv[1:]\n"
        "try:\n"
        "    runpy.run_path(sys.argv[0], run_name='__main__')\n"
        "except SystemExit as e:\n"
        "    assert not e.code, e.code\n"
        "print(repr(calls))\n"
    )
    png = tmp / "plot.png"
    done = subprocess.run([sys.executable, "-c", probe, str(plot), str(png), f"speaker={tmp / 'p1,5,4.wav'}=1,5,4",
                           f"boost={tmp / 'p1,4,4.wav'}=1,4,4"], capture_output=True, text=True, check=True)
    calls = eval(done.stdout.strip().splitlines()[-1])  # noqa: S307 - our own probe's repr
    assert png.stat().st_size > 0
    assert len(calls) == 4 and len({c[0] for c in calls}) == 2, calls
    boost = [c for c in calls if c[1].startswith("boost")]
    assert len(boost) == 2 and all("level-dependent" in c[1] and c[2] == "--" for c in boost), calls
    speaker = [c for c in calls if c[1].startswith("speaker")]
    assert all("level-dependent" not in c[1] and c[2] == "-" for c in speaker), calls


def main():
    host = sys.argv[1]
    with tempfile.TemporaryDirectory() as d:
        tmp = pathlib.Path(d)
        sweep = tmp / "sweep.wav"
        noise = tmp / "noise.wav"
        subprocess.run(["sox", "-n", "-r", str(RATE), "-c", "2", "-b", "16", str(sweep), "synth", "4", "sine", "40-8000",
                        "gain", "-3"], check=True)
        subprocess.run(["sox", "-R", "-n", "-r", str(RATE), "-c", "2", "-b", "16", str(noise), "synth", "4", "whitenoise",
                        "gain", "-6"], check=True)
        check_schedule(host, tmp, sweep, True)
        check_schedule(host, tmp, noise, False)
        check_remaining(host, tmp, sweep)
        check_delays(host, tmp)
        check_help_and_plot(host, tmp)
    print("svkhost checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
