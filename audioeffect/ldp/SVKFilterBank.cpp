#include "SVKFilterBank.h"

#include <cstring>

#include "SVKFixedOps.h"

using namespace svkfixed;

namespace {

constexpr int kHop = 64;
constexpr int kFft = 128;
constexpr int kMoved = 960;

}  // namespace

extern "C" {

void InitializeFBankTables_I32(void) {}
void ExitFBankTables_I32(void) {}

void ComplexFft128_I32(int32_t* x)
{
    for (int k = 0; k < 65; ++k) {
        const int a = FftBitReverseTables_128_I32[2 * k];
        const int b = FftBitReverseTables_128_I32[2 * k + 1];
        if (a == b) {
            continue;
        }
        const int32_t re = x[a], im = x[a + 1];
        x[a] = x[b];
        x[a + 1] = x[b + 1];
        x[b] = re;
        x[b + 1] = im;
    }
    for (int n = 0; n < kFft; n += 2) {
        int32_t* a = x + 2 * n;
        int32_t* b = a + 2;
        const int32_t re = a[0], im = a[1];
        a[0] = wrapAdd(re, b[0]);
        a[1] = wrapAdd(im, b[1]);
        b[0] = wrapSub(re, b[0]);
        b[1] = wrapSub(im, b[1]);
    }
    for (int n = 0; n < kFft; n += 4) {
        int32_t* g = x + 2 * n;
        // element 3 times -j exactly
        const int32_t tre = g[7], tim = wrapSub(0, g[6]);
        const int32_t ure = g[0], uim = g[1];
        g[0] = wrapAdd(ure, g[4]);
        g[1] = wrapAdd(uim, g[5]);
        g[4] = wrapSub(ure, g[4]);
        g[5] = wrapSub(uim, g[5]);
        const int32_t vre = g[2], vim = g[3];
        g[2] = wrapAdd(vre, tre);
        g[3] = wrapAdd(vim, tim);
        g[6] = wrapSub(vre, tre);
        g[7] = wrapSub(vim, tim);
    }
    for (int h = 4; h < kFft; h *= 2) {
        const int step = kFft / h;
        for (int g = 0; g < kFft; g += 2 * h) {
            for (int k = 0; k < h; ++k) {
                const int32_t c = FftCos_SineTables_128_I32[2 * k * step];
                const int32_t s = FftCos_SineTables_128_I32[2 * k * step + 1];
                int32_t* up = x + 2 * (g + k);
                int32_t* lo = x + 2 * (g + k + h);
                const int32_t tre = wrapAdd(mulHigh31(c, lo[0]), mulHigh31(s, lo[1]));
                const int32_t tim = wrapSub(mulHigh31(c, lo[1]), mulHigh31(s, lo[0]));
                lo[0] = wrapSub(up[0], tre);
                lo[1] = wrapSub(up[1], tim);
                up[0] = wrapAdd(up[0], tre);
                up[1] = wrapAdd(up[1], tim);
            }
        }
    }
}

void SVKAnalysisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
                                   int32_t* tail, int32_t shift)
{
    int32_t i = tail[0];
    if (i == 0) {
        std::memmove(state + 256, state, sizeof(int32_t) * kMoved);
        i = 256;
    }
    i -= kHop;
    tail[0] = i;
    int32_t* hist = state + i;
    for (int n = 0; n < kHop; ++n) {
        hist[63 - n] = input[n];
    }
    const int32_t* h = FilterBankCoeffs_I32;
    for (int j = 0; j < kFft; ++j) {
        int32_t u = 0;
        for (int k = 0; k < 8; ++k) {
            u = wrapAdd(u, mulHigh31(h[j + 128 * k], hist[j + 128 * k]));
        }
        scratch[2 * j] = mulHigh31(u, FBankSineTables_I32[j]) >> 4;
        scratch[2 * j + 1] = mulHigh31(u, FBankCosineTables_I32[j]) >> 4;
    }
    ComplexFft128_I32(scratch);
    const int down = 8 - shift;
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = scratch[2 * j], im = scratch[2 * j + 1];
        output[2 * j] = wrapSub(mulHigh31(c, im), mulHigh31(s, re)) >> down;
        output[2 * j + 1] = wrapAdd(mulHigh31(c, re), mulHigh31(s, im)) >> down;
    }
}

void SVKSynthesisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
                                    int32_t shift)
{
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = input[2 * j], im = input[2 * j + 1];
        scratch[2 * j] = wrapShl(wrapAdd(mulHigh31(c, re), mulHigh31(s, im)), 1);
        scratch[2 * j + 1] = wrapShl(wrapSub(mulHigh31(c, im), mulHigh31(s, re)), 1);
    }
    std::memset(scratch + 2 * kHop, 0, sizeof(int32_t) * 2 * kHop);
    ComplexFft128_I32(scratch);
    int32_t t[kFft];
    for (int j = 0; j < kFft; ++j) {
        t[j] = wrapAdd(mulHigh31(FBankCosineTables_I32[j], scratch[2 * j]),
                       mulHigh31(FBankSineTables_I32[j], scratch[2 * j + 1]));
    }
    const int up = 8 - shift;
    const int32_t* h = FilterBankCoeffs_I32;
    int32_t* v = state;
    for (int n = SVK_FBANK_TAPS - 1; n >= kHop; --n) {
        v[n] = wrapAdd(v[n - kHop], wrapShl(mulHigh31(t[n & (kFft - 1)], h[n]), up));
    }
    for (int n = 0; n < kHop; ++n) {
        v[n] = wrapShl(mulHigh31(t[n], h[n]), up);
    }
    for (int k = 0; k < kHop; ++k) {
        output[k] = v[SVK_FBANK_TAPS - 1 - k];
    }
}

}  // extern "C"
