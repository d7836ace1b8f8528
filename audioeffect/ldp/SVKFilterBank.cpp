#include "SVKFilterBank.h"

#include <cstring>

#include "SVKFixedOps.h"

using namespace svkfixed;

// On x86-64 hosts the loops get a second, AVX2 build chosen at load time
// (integer lanes: the same bits); the target's build is the plain one. The
// load-time choice runs before ThreadSanitizer's runtime is up, so that build
// keeps the plain loops too.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__) && defined(__gnu_linux__) && \
    !defined(__SANITIZE_THREAD__)
#define SVK_FBANK_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define SVK_FBANK_CLONES
#endif

namespace {

constexpr int kHop = 64;
constexpr int kFft = 128;
constexpr int kMoved = 960;

}  // namespace

extern "C" {

void InitializeFBankTables_I32(void) {}
void ExitFBankTables_I32(void) {}

SVK_FBANK_CLONES void ComplexFft128_I32(int32_t* x)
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
    // Stages 3 to 7 on split real and imaginary parts, so that each
    // butterfly run is a plain vector loop.
    int32_t re[kFft], im[kFft];
    for (int n = 0; n < kFft; ++n) {
        re[n] = x[2 * n];
        im[n] = x[2 * n + 1];
    }
    for (int h = 4; h < kFft; h *= 2) {
        const int step = kFft / h;
        // this stage's twiddles, gathered once
        int32_t cs[64], sn[64];
        for (int k = 0; k < h; ++k) {
            cs[k] = FftCos_SineTables_128_I32[2 * k * step];
            sn[k] = FftCos_SineTables_128_I32[2 * k * step + 1];
        }
        for (int g = 0; g < kFft; g += 2 * h) {
            int32_t* __restrict ur = re + g;
            int32_t* __restrict ui = im + g;
            int32_t* __restrict lr = re + g + h;
            int32_t* __restrict li = im + g + h;
            for (int k = 0; k < h; ++k) {
                const int32_t tre = wrapAdd(mulTable31(cs[k], lr[k]), mulTable31(sn[k], li[k]));
                const int32_t tim = wrapSub(mulTable31(cs[k], li[k]), mulTable31(sn[k], lr[k]));
                lr[k] = wrapSub(ur[k], tre);
                li[k] = wrapSub(ui[k], tim);
                ur[k] = wrapAdd(ur[k], tre);
                ui[k] = wrapAdd(ui[k], tim);
            }
        }
    }
    for (int n = 0; n < kFft; ++n) {
        x[2 * n] = re[n];
        x[2 * n + 1] = im[n];
    }
}

SVK_FBANK_CLONES void SVKAnalysisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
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
    int32_t u[kFft];
    for (int j = 0; j < kFft; ++j) {
        u[j] = mulTable31(h[j], hist[j]);
    }
    for (int k = 1; k < 8; ++k) {
        for (int j = 0; j < kFft; ++j) {
            u[j] = wrapAdd(u[j], mulTable31(h[j + 128 * k], hist[j + 128 * k]));
        }
    }
    for (int j = 0; j < kFft; ++j) {
        scratch[2 * j] = mulTable31(u[j], FBankSineTables_I32[j]) >> 4;
        scratch[2 * j + 1] = mulTable31(u[j], FBankCosineTables_I32[j]) >> 4;
    }
    ComplexFft128_I32(scratch);
    const int down = 8 - shift;
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = scratch[2 * j], im = scratch[2 * j + 1];
        output[2 * j] = wrapSub(mulTable31(c, im), mulTable31(s, re)) >> down;
        output[2 * j + 1] = wrapAdd(mulTable31(c, re), mulTable31(s, im)) >> down;
    }
}

SVK_FBANK_CLONES void SVKSynthesisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
                                    int32_t shift)
{
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = input[2 * j], im = input[2 * j + 1];
        scratch[2 * j] = wrapShl(wrapAdd(mulTable31(c, re), mulTable31(s, im)), 1);
        scratch[2 * j + 1] = wrapShl(wrapSub(mulTable31(c, im), mulTable31(s, re)), 1);
    }
    std::memset(scratch + 2 * kHop, 0, sizeof(int32_t) * 2 * kHop);
    ComplexFft128_I32(scratch);
    int32_t t[kFft];
    for (int j = 0; j < kFft; ++j) {
        t[j] = wrapAdd(mulTable31(FBankCosineTables_I32[j], scratch[2 * j]),
                       mulTable31(FBankSineTables_I32[j], scratch[2 * j + 1]));
    }
    const int up = 8 - shift;
    const int32_t* h = FilterBankCoeffs_I32;
    int32_t* v = state;
    // top block first, so each block reads the one below it unchanged
    for (int b = SVK_FBANK_TAPS / kHop - 1; b >= 1; --b) {
        int32_t* __restrict dst = v + kHop * b;
        const int32_t* __restrict src = v + kHop * (b - 1);
        const int32_t* tb = t + (kHop * b) % kFft;
        const int32_t* hb = h + kHop * b;
        for (int j = 0; j < kHop; ++j) {
            dst[j] = wrapAdd(src[j], wrapShl(mulTable31(tb[j], hb[j]), up));
        }
    }
    for (int n = 0; n < kHop; ++n) {
        v[n] = wrapShl(mulTable31(t[n], h[n]), up);
    }
    for (int k = 0; k < kHop; ++k) {
        output[k] = v[SVK_FBANK_TAPS - 1 - k];
    }
}

}  // extern "C"
