#!/usr/bin/env python3
"""Instructions per frame of each lane kernel and filter-bank loop on the phone's processor, NEON
form against the scalar loops: both builds of the kernels run under qemu-arm
one instruction per block, and every executed block of the trace is counted;
a run that filters nothing is taken off. Wall time under the emulator means
nothing, instruction counts do.

    bench/audioeffect/lanecount/count.py   (needs the armhf cross compiler)
"""
import os
import subprocess
import sys
import tempfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, '..', '..', '..'))
FRAMES = 4096
KERNELS = {1: 'pair', 2: 'pair, saturating', 3: 'stereo cascade', 4: 'stereo cascade of four, saturating',
           5: 'mono cascade', 6: 'mono chain of four', 7: 'four independent lanes', 8: 'scaled stereo cascade',
           9: 'complex FFT of 128 (per 64 samples)', 10: 'analysis filter bank', 11: 'synthesis filter bank'}


def build(folder, fpu):
    out = os.path.join(folder, 'lanes_' + fpu)
    inc = [f'-I{ROOT}/audioeffect/kernels', f'-I{ROOT}/audioeffect/common', f'-I{ROOT}/audioeffect/ldp']
    subprocess.run(['arm-linux-gnueabihf-g++', '-O2', '-march=armv7-a', '-mthumb', f'-mfpu={fpu}',
                    '-mfloat-abi=hard', *inc, os.path.join(HERE, 'lane_kernels.cpp'),
                    f'{ROOT}/audioeffect/kernels/SVKBiquadLanes.cpp', f'{ROOT}/audioeffect/ldp/SVKFilterBank.cpp',
                    '-x', 'c', f'{ROOT}/audioeffect/ldp/SVKFilterBankTables.c', '-static', '-o', out], check=True)
    return out


def executed(folder, program, kernel):
    log = os.path.join(folder, 'trace')
    subprocess.run(['qemu-arm', '-singlestep', '-d', 'nochain,exec', '-D', log, program, str(kernel)],
                   check=True, capture_output=True)
    with open(log) as f:
        count = sum(1 for line in f if line.startswith('Trace'))
    os.remove(log)
    return count


def main():
    with tempfile.TemporaryDirectory() as folder:
        programs = {'neon': build(folder, 'neon'), 'scalar': build(folder, 'vfpv3-d16')}
        base = {k: executed(folder, p, 0) for k, p in programs.items()}
        print(f'{"kernel":40s} {"NEON":>8s} {"scalar":>8s}   instructions per frame (per sample: filter bank)')
        for kernel, name in KERNELS.items():
            per = {k: (executed(folder, p, kernel) - base[k]) / FRAMES for k, p in programs.items()}
            print(f'{name:40s} {per["neon"]:8.1f} {per["scalar"]:8.1f}   {per["scalar"] / per["neon"]:.2f}x')
    return 0


if __name__ == '__main__':
    sys.exit(main())
