// Runs one kernel (argument 1 to 11; 0 runs none) on 4096 stereo frames, or
// 4096 samples through the filter bank, and prints a hash of the output, for
// count.py to trace under the emulator.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>
#include "SVKBiquadLanes.h"
#include "SVKFilterBank.h"
// Each run does the same setup and hashing whichever kernel is chosen. Argument 0, text that atoi
// reads as 0, or a number with no case leaves the zero-filled outputs alone and prints 0.
int main(int argc, char** argv)
{
    const int which = atoi(argv[1]);
    const int n = 4096;
    std::vector<int32_t> l(n), r(n), ol(n), orr(n), ml(n), mr(n);
    // Both products stay below 2^31 for i up to 4095, and the results span -32768 to 32767; l[1]
    // is 7919 - 32768 = -24849.
    for (int i = 0; i < n; ++i) { l[i] = (i * 7919) % 65536 - 32768; r[i] = (i * 104729) % 65536 - 32768; }
    int32_t coefs[8][6];
    int32_t state[8][4] = {};
    for (int k = 0; k < 8; ++k) for (int j = 0; j < 6; ++j) coefs[k][j] = (1 << 26) + k * 1000 + j * 77;
    SVKBiquadLane lanes[8];
    for (int k = 0; k < 8; ++k) lanes[k] = {coefs[k], state[k]};
    const uint64_t round[4] = {1u << 27, 1u << 27, 1u << 27, 1u << 27};
    const int32_t* in[4] = {l.data(), r.data(), ml.data(), mr.data()};
    // Entries 2 and 3 are the same buffers as in[2] and in[3], so the quad kernel runs that pair
    // in place, starting from zeros. The hash does not cover them.
    int32_t* out[4] = {ol.data(), orr.data(), ml.data() , mr.data()};
    switch (which) {
    case 0: break;
    case 1: SVKBiquadPair(l.data(), r.data(), ol.data(), orr.data(), n, lanes, 4, 0); break;
    case 2: SVKBiquadPairSat(l.data(), r.data(), ol.data(), orr.data(), n, lanes, 4, 0); break;
    case 3: SVKBiquadCascadeStereo(l.data(), r.data(), ol.data(), orr.data(), n, lanes, 4, 1u << 27); break;
    case 4: SVKBiquadCascadeStereo4Sat(l.data(), r.data(), ol.data(), orr.data(), n, lanes, 4, 0); break;
    case 5: SVKBiquadCascadeMono(l.data(), ol.data(), n, lanes, 4, 1u << 27); break;
    case 6: SVKBiquadChainMono(l.data(), ol.data(), n, lanes, 4, 4, round); break;
    case 7: SVKBiquadQuad(in, out, n, lanes, 4, 0); break;
    case 9:
    case 10:
    case 11: {
        // Static storage starts at zero and carries over between hops; this state hides the biquad
        // one above.
        static int32_t state[2048], scratch[512], tail[1], bins[256], fft[256];
        for (int hop = 0; hop < n / 64; ++hop) {
            if (which == 9) {
                // The window is 256 values but advances by 64, so late hops wrap: hop 63 ends at
                // 4287 % 4096 = 191.
                for (int i = 0; i < 256; ++i) fft[i] = l[(hop * 64 + i) % n] << 8;
                ComplexFft128_I32(fft);
                // One value per hop is kept, so only ol[0] to ol[63] are written.
                ol[hop] = fft[hop % 256];
            } else if (which == 10) {
                SVKAnalysisFilterBankCore_I32(state, l.data() + hop * 64, bins, scratch, tail, 0);
                ol[hop] = bins[hop % 128];
            } else {
                for (int i = 0; i < 128; ++i) bins[i] = l[(hop * 64 + i) % n] << 6;
                SVKSynthesisFilterBankCore_I32(state, bins, ol.data() + hop * 64, scratch, 0);
            }
        }
        break;
    }
    case 8: SVKBiquadCascadeStereoScaled(l.data(), r.data(), ml.data(), mr.data(), ol.data(), orr.data(), n, lanes, 4, 0, 3 << 20, 20, 2); break;
    }
    unsigned h = 0;
    // Multiplying by 31 makes sample order count, and the 7 tells swapped channels apart.
    for (int i = 0; i < n; ++i) h = h * 31 + ol[i] + orr[i] * 7;
    printf("%u\n", h);
}
