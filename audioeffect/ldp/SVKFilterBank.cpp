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

// Where each element comes from after the table's swaps, and each stage's
// twiddles in butterfly order.
struct FftPlan {
    uint8_t order[kFft];
    int32_t cs[5][kFft / 2];
    int32_t sn[5][kFft / 2];
};

FftPlan makeFftPlan()
{
    FftPlan p{};
    for (int n = 0; n < kFft; ++n) {
        p.order[n] = static_cast<uint8_t>(n);
    }
    for (int k = 0; k < 65; ++k) {
        const int a = FftBitReverseTables_128_I32[2 * k] / 2;
        const int b = FftBitReverseTables_128_I32[2 * k + 1] / 2;
        const uint8_t t = p.order[a];
        p.order[a] = p.order[b];
        p.order[b] = t;
    }
    for (int s = 0, h = 4; h < kFft; ++s, h *= 2) {
        const int step = kFft / h;
        for (int k = 0; k < h; ++k) {
            p.cs[s][k] = FftCos_SineTables_128_I32[2 * k * step];
            p.sn[s][k] = FftCos_SineTables_128_I32[2 * k * step + 1];
        }
    }
    return p;
}

const FftPlan& fftPlan()
{
    static const FftPlan plan = makeFftPlan();
    return plan;
}

// One radix-2 stage of butterfly span H on split parts; a constant span
// lets the compiler vectorise the short stages too.
template <int H>
inline void fftStage(int32_t* re, int32_t* im, const int32_t* cs, const int32_t* sn)
{
    for (int g = 0; g < kFft; g += 2 * H) {
        int32_t* __restrict ur = re + g;
        int32_t* __restrict ui = im + g;
        int32_t* __restrict lr = re + g + H;
        int32_t* __restrict li = im + g + H;
        for (int k = 0; k < H; ++k) {
            const int32_t tre = wrapAdd(mulTable31(cs[k], lr[k]), mulTable31(sn[k], li[k]));
            const int32_t tim = wrapSub(mulTable31(cs[k], li[k]), mulTable31(sn[k], lr[k]));
            lr[k] = wrapSub(ur[k], tre);
            li[k] = wrapSub(ui[k], tim);
            ur[k] = wrapAdd(ur[k], tre);
            ui[k] = wrapAdd(ui[k], tim);
        }
    }
}

}  // namespace

extern "C" {

void InitializeFBankTables_I32(void) {}
void ExitFBankTables_I32(void) {}

SVK_FBANK_CLONES void ComplexFft128_I32(int32_t* x)
{
    const FftPlan& plan = fftPlan();
    // The swaps, the first two stages and the split into real and
    // imaginary parts in one pass over groups of four.
    alignas(32) int32_t re[kFft], im[kFft];
    for (int n = 0; n < kFft; n += 4) {
        const int32_t* e0 = x + 2 * plan.order[n];
        const int32_t* e1 = x + 2 * plan.order[n + 1];
        const int32_t* e2 = x + 2 * plan.order[n + 2];
        const int32_t* e3 = x + 2 * plan.order[n + 3];
        const int32_t a0r = wrapAdd(e0[0], e1[0]), a0i = wrapAdd(e0[1], e1[1]);
        const int32_t a1r = wrapSub(e0[0], e1[0]), a1i = wrapSub(e0[1], e1[1]);
        const int32_t a2r = wrapAdd(e2[0], e3[0]), a2i = wrapAdd(e2[1], e3[1]);
        const int32_t a3r = wrapSub(e2[0], e3[0]), a3i = wrapSub(e2[1], e3[1]);
        // element 3 times -j exactly
        const int32_t tre = a3i, tim = wrapSub(0, a3r);
        re[n] = wrapAdd(a0r, a2r);
        im[n] = wrapAdd(a0i, a2i);
        re[n + 2] = wrapSub(a0r, a2r);
        im[n + 2] = wrapSub(a0i, a2i);
        re[n + 1] = wrapAdd(a1r, tre);
        im[n + 1] = wrapAdd(a1i, tim);
        re[n + 3] = wrapSub(a1r, tre);
        im[n + 3] = wrapSub(a1i, tim);
    }
    fftStage<4>(re, im, plan.cs[0], plan.sn[0]);
    fftStage<8>(re, im, plan.cs[1], plan.sn[1]);
    fftStage<16>(re, im, plan.cs[2], plan.sn[2]);
    fftStage<32>(re, im, plan.cs[3], plan.sn[3]);
    fftStage<64>(re, im, plan.cs[4], plan.sn[4]);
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
