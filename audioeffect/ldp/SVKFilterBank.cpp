/*
 * Splits 64 new samples at a time into 64 complex sub-bands, and joins sub-bands back into 64
 * samples, in wrapping fixed point. Analysis weights a sliding history with the window, folds it
 * to 128 sums, rotates them into complex values, runs the 128-point FFT and rotates the first half
 * of its output into the sub-bands. Synthesis rotates, runs the same FFT and adds the windowed
 * result into a history that moves up one block of 64 per call. Each signal and direction needs
 * its own state from the caller, while the FFT plan is shared and constant once built.
 */
#include "SVKFilterBank.h"

#include <cstring>


#include "SVKFixedOps.h"
#include "SVKFixedOpsAvx2.h"
#include "SVKFixedOpsNeon.h"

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
    int32_t offsets[kFft];  // of each real part in x

    int32_t cs[5][kFft / 2];
    int32_t sn[5][kFft / 2];
};

// Applying the table's swaps to the identity gives, for each position, the element that ends up
// there, so the transform can gather in one pass instead of swapping in place. Later swaps build
// on earlier ones and have to keep the table's order.
FftPlan makeFftPlan()
{
    FftPlan p{};
    for (int n = 0; n < kFft; ++n) {
        p.order[n] = static_cast<uint8_t>(n);
    }
    for (int k = 0; k < 65; ++k) {
        // Table entries count words of interleaved data; halving them gives element numbers.
        const int a = FftBitReverseTables_128_I32[2 * k] / 2;
        const int b = FftBitReverseTables_128_I32[2 * k + 1] / 2;
        const uint8_t t = p.order[a];
        p.order[a] = p.order[b];
        p.order[b] = t;
    }
    for (int n = 0; n < kFft; ++n) {
        p.offsets[n] = 2 * p.order[n];
    }
    // Spans 4, 8, 16, 32 and 64 fill rows 0 to 4. A stage of span h takes every (128 / h)th table
    // entry: for h = 4 these are entries 0, 32, 64 and 96.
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
    // Built on first use; the language makes other threads wait for a build in progress, so no
    // setup call is needed.
    static const FftPlan plan = makeFftPlan();
    return plan;
}

// One radix-2 stage of butterfly span H on split parts; a constant span
// lets the compiler vectorise the short stages too.
template <int H>
inline void fftStage(int32_t* re, int32_t* im, const int32_t* cs, const int32_t* sn)
{
    // A group is 2H wide: its lower H elements are turned by c - js, then added to and subtracted
    // from the upper H in place. The four runs do not overlap, which the restrict pointers rely
    // on. No stage scales its result, so sums wrap when the input lacks headroom.
    for (int g = 0; g < kFft; g += 2 * H) {
        int32_t* __restrict ur = re + g;
        int32_t* __restrict ui = im + g;
        int32_t* __restrict lr = re + g + H;
        int32_t* __restrict li = im + g + H;
        int k = 0;
#ifdef SVK_FIXED_NEON
        for (; k + 4 <= H; k += 4) {
            const int32x4_t c = vld1q_s32(cs + k), s = vld1q_s32(sn + k);
            const int32x4_t r = vld1q_s32(lr + k), i = vld1q_s32(li + k);
            const int32x4_t a = vld1q_s32(ur + k), b = vld1q_s32(ui + k);
            const int32x4_t tre = vaddq_s32(mulTable31x4(c, r), mulTable31x4(s, i));
            const int32x4_t tim = vsubq_s32(mulTable31x4(c, i), mulTable31x4(s, r));
            vst1q_s32(lr + k, vsubq_s32(a, tre));
            vst1q_s32(li + k, vsubq_s32(b, tim));
            vst1q_s32(ur + k, vaddq_s32(a, tre));
            vst1q_s32(ui + k, vaddq_s32(b, tim));
        }
#endif
        for (; k < H; ++k) {
            const int32_t tre = wrapAdd(mulTable31(cs[k], lr[k]), mulTable31(sn[k], li[k]));
            const int32_t tim = wrapSub(mulTable31(cs[k], li[k]), mulTable31(sn[k], lr[k]));
            // The lower outputs are written first because they need ur and ui from before the
            // update.
            lr[k] = wrapSub(ur[k], tre);
            li[k] = wrapSub(ui[k], tim);
            ur[k] = wrapAdd(ur[k], tre);
            ui[k] = wrapAdd(ui[k], tim);
        }
    }
}


#ifdef SVK_FIXED_AVX2

__attribute__((target("avx2"))) inline void butterfly8(__m256i& ur, __m256i& ui, __m256i& lr, __m256i& li, __m256i cs,
                                                       __m256i sn)
{
    const __m256i tre = _mm256_add_epi32(mulTable31x8(cs, lr), mulTable31x8(sn, li));
    const __m256i tim = _mm256_sub_epi32(mulTable31x8(cs, li), mulTable31x8(sn, lr));
    lr = _mm256_sub_epi32(ur, tre);
    li = _mm256_sub_epi32(ui, tim);
    ur = _mm256_add_epi32(ur, tre);
    ui = _mm256_add_epi32(ui, tim);
}

// Stages of span 8 and up: eight butterflies of one group per step.
template <int H>
__attribute__((target("avx2"))) inline void fftStageAvx2(int32_t* re, int32_t* im, const int32_t* cs, const int32_t* sn)
{
    for (int g = 0; g < kFft; g += 2 * H) {
        for (int k = 0; k < H; k += 8) {
            __m256i ur = load8(re + g + k), ui = load8(im + g + k);
            __m256i lr = load8(re + g + H + k), li = load8(im + g + H + k);
            butterfly8(ur, ui, lr, li, load8(cs + k), load8(sn + k));
            store8(re + g + k, ur);
            store8(im + g + k, ui);
            store8(re + g + H + k, lr);
            store8(im + g + H + k, li);
        }
    }
}

// Span 4: two groups per step, their upper and lower halves gathered.
__attribute__((target("avx2"))) inline void fftStage4Avx2(int32_t* re, int32_t* im, const int32_t* cs4,
                                                          const int32_t* sn4)
{
    // Both 128-bit halves hold the same four twiddles, one half for each group.
    const __m256i cs = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(cs4)));
    const __m256i sn = _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(sn4)));
    for (int g = 0; g < kFft; g += 16) {
        const __m256i r0 = load8(re + g), r1 = load8(re + g + 8);
        const __m256i i0 = load8(im + g), i1 = load8(im + g + 8);
        // 0x20 joins the low halves, which are the upper elements of both groups; 0x31 joins the
        // high halves, the lower elements. The same two codes put the results back in group order.
        __m256i ur = _mm256_permute2x128_si256(r0, r1, 0x20), lr = _mm256_permute2x128_si256(r0, r1, 0x31);
        __m256i ui = _mm256_permute2x128_si256(i0, i1, 0x20), li = _mm256_permute2x128_si256(i0, i1, 0x31);
        butterfly8(ur, ui, lr, li, cs, sn);
        store8(re + g, _mm256_permute2x128_si256(ur, lr, 0x20));
        store8(re + g + 8, _mm256_permute2x128_si256(ur, lr, 0x31));
        store8(im + g, _mm256_permute2x128_si256(ui, li, 0x20));
        store8(im + g + 8, _mm256_permute2x128_si256(ui, li, 0x31));
    }
}

// The gather and the first two stages for eight elements (two groups of
// four) a step: stage 1 pairs each lane with its neighbour, stage 2 each of
// the first two of a group with the last two, the fourth times -j.
__attribute__((target("avx2"))) void fftFrontAvx2(const int32_t* x, int32_t* re, int32_t* im, const FftPlan& plan)
{
    for (int n = 0; n < kFft; n += 8) {
        const __m256i at = load8(plan.offsets + n);
        const __m256i r = _mm256_i32gather_epi32(x, at, 4);
        const __m256i i = _mm256_i32gather_epi32(x + 1, at, 4);
        // Swaps neighbours, so r + rs gives the pair sums for the even lanes and rs - r the
        // differences, first minus second, for the odd ones.
        const __m256i rs = _mm256_shuffle_epi32(r, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256i is = _mm256_shuffle_epi32(i, _MM_SHUFFLE(2, 3, 0, 1));
        const __m256i ar = _mm256_blend_epi32(_mm256_add_epi32(r, rs), _mm256_sub_epi32(rs, r), 0xAA);
        const __m256i ai = _mm256_blend_epi32(_mm256_add_epi32(i, is), _mm256_sub_epi32(is, i), 0xAA);
        const __m256i baseR = _mm256_shuffle_epi32(ar, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256i baseI = _mm256_shuffle_epi32(ai, _MM_SHUFFLE(1, 0, 1, 0));
        const __m256i highR = _mm256_shuffle_epi32(ar, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256i highI = _mm256_shuffle_epi32(ai, _MM_SHUFFLE(3, 2, 3, 2));
        const __m256i partR = _mm256_blend_epi32(highR, highI, 0xAA);  // a2r a3i
        const __m256i partI = _mm256_blend_epi32(highI, highR, 0xAA);  // a2i a3r
        store8(re + n, _mm256_blend_epi32(_mm256_add_epi32(baseR, partR), _mm256_sub_epi32(baseR, partR), 0xCC));
        // The mask differs from the real one: times -j turns a3 into (a3i, -a3r), so lane 1
        // subtracts and lane 3 adds, while lane 2 subtracts as before.
        store8(im + n, _mm256_blend_epi32(_mm256_add_epi32(baseI, partI), _mm256_sub_epi32(baseI, partI), 0x66));
    }
}

// The spans have to double from stage to stage, as each stage joins the sub-transforms the one
// before has completed.
__attribute__((target("avx2"))) void fftStagesAvx2(int32_t* re, int32_t* im, const FftPlan& plan)
{
    fftStage4Avx2(re, im, plan.cs[0], plan.sn[0]);
    fftStageAvx2<8>(re, im, plan.cs[1], plan.sn[1]);
    fftStageAvx2<16>(re, im, plan.cs[2], plan.sn[2]);
    fftStageAvx2<32>(re, im, plan.cs[3], plan.sn[3]);
    fftStageAvx2<64>(re, im, plan.cs[4], plan.sn[4]);
}

// The analysis window: eight taps of the 1024 at a time.
__attribute__((target("avx2"))) void windowSumAvx2(const int32_t* h, const int32_t* hist, int32_t* u)
{
    for (int j = 0; j < kFft; j += 8) {
        __m256i acc = mulTable31x8(load8(h + j), load8(hist + j));
        for (int k = 1; k < 8; ++k) {
            acc = _mm256_add_epi32(acc, mulTable31x8(load8(h + j + 128 * k), load8(hist + j + 128 * k)));
        }
        store8(u + j, acc);
    }
}

// The synthesis history's upper blocks, top first as on the plain road.
__attribute__((target("avx2"))) void synthesisBlocksAvx2(int32_t* v, const int32_t* t, const int32_t* h, int up)
{
    const __m128i count = _mm_cvtsi32_si128(up);
    for (int b = SVK_FBANK_TAPS / kHop - 1; b >= 1; --b) {
        int32_t* dst = v + kHop * b;
        const int32_t* src = v + kHop * (b - 1);
        const int32_t* tb = t + (kHop * b) % kFft;
        const int32_t* hb = h + kHop * b;
        for (int j = 0; j < kHop; j += 8) {
            const __m256i m = _mm256_sll_epi32(mulTable31x8(load8(tb + j), load8(hb + j)), count);
            store8(dst + j, _mm256_add_epi32(load8(src + j), m));
        }
    }
}
#endif

}  // namespace

extern "C" {

// Nothing to prepare or release here, as the first transform builds the plan.
void InitializeFBankTables_I32(void) {}
void ExitFBankTables_I32(void) {}

// Transforms 128 interleaved complex values in place. Elements are gathered in swapped order into
// split parts, so x is fully read before the last loop writes it back.
SVK_FBANK_CLONES void ComplexFft128_I32(int32_t* x)
{
    const FftPlan& plan = fftPlan();
    // The swaps, the first two stages and the split into real and
    // imaginary parts in one pass over groups of four.
    alignas(32) int32_t re[kFft], im[kFft];
#ifdef SVK_FIXED_AVX2
    const bool wide = haveAvx2();
    if (wide) {
        fftFrontAvx2(x, re, im, plan);
    }
#else
    const bool wide = false;
#endif
    for (int n = 0; !wide && n < kFft; n += 4) {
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
#ifdef SVK_FIXED_AVX2
    if (wide) {
        fftStagesAvx2(re, im, plan);
    } else
#endif
    {
        fftStage<4>(re, im, plan.cs[0], plan.sn[0]);
        fftStage<8>(re, im, plan.cs[1], plan.sn[1]);
        fftStage<16>(re, im, plan.cs[2], plan.sn[2]);
        fftStage<32>(re, im, plan.cs[3], plan.sn[3]);
        fftStage<64>(re, im, plan.cs[4], plan.sn[4]);
    }
    for (int n = 0; n < kFft; ++n) {
        x[2 * n] = re[n];
        x[2 * n + 1] = im[n];
    }
}

// state is a history of 1216 words with the newest sample first, and tail[0] is the offset of its
// current start, a multiple of 64 from 0 to 192. scratch needs 256 words, and shift must not
// exceed 8, or the final right shift would be negative.
SVK_FBANK_CLONES void SVKAnalysisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
                                   int32_t* tail, int32_t shift)
{
    int32_t i = tail[0];
    // The start steps down through 192, 128, 64 and 0; only then are the 960 newest words moved
    // up, so one call in four pays for the copy. Source and target overlap, hence memmove. A
    // cleared tail of 0 enters here as well.
    if (i == 0) {
        std::memmove(state + 256, state, sizeof(int32_t) * kMoved);
        i = 256;
    }
    i -= kHop;
    tail[0] = i;
    int32_t* hist = state + i;
    for (int n = 0; n < kHop; ++n) {
        // Stored backwards: input[63], the newest, lands at hist[0].
        hist[63 - n] = input[n];
    }
    const int32_t* h = FilterBankCoeffs_I32;
    // Each u[j] gathers the eight products whose taps lie 128 apart: u[0] sums taps 0, 128, 256
    // and so on up to 896.
    int32_t u[kFft];
#ifdef SVK_FIXED_AVX2
    if (haveAvx2()) {
        windowSumAvx2(h, hist, u);
    } else
#endif
#ifdef SVK_FIXED_NEON
    {
        for (int j = 0; j < kFft; j += 4) {
            int32x4_t acc = mulTable31x4(vld1q_s32(h + j), vld1q_s32(hist + j));
            for (int k = 1; k < 8; ++k) {
                acc = vaddq_s32(acc, mulTable31x4(vld1q_s32(h + j + 128 * k), vld1q_s32(hist + j + 128 * k)));
            }
            vst1q_s32(u + j, acc);
        }
    }
#else
    {
        for (int j = 0; j < kFft; ++j) {
            u[j] = mulTable31(h[j], hist[j]);
        }
        for (int k = 1; k < 8; ++k) {
            for (int j = 0; j < kFft; ++j) {
                u[j] = wrapAdd(u[j], mulTable31(h[j + 128 * k], hist[j + 128 * k]));
            }
        }
    }
#endif
    for (int j = 0; j < kFft; ++j) {
        // The right shift by 4 leaves headroom for the FFT, whose stages add without scaling.
        scratch[2 * j] = mulTable31(u[j], FBankSineTables_I32[j]) >> 4;
        scratch[2 * j + 1] = mulTable31(u[j], FBankCosineTables_I32[j]) >> 4;
    }
    ComplexFft128_I32(scratch);
    const int down = 8 - shift;
    // Only the first 64 of the 128 results are used. Each is turned by c - js and its parts are
    // written swapped, which matches the sine-first order in scratch above.
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = scratch[2 * j], im = scratch[2 * j + 1];
        output[2 * j] = wrapSub(mulTable31(c, im), mulTable31(s, re)) >> down;
        output[2 * j + 1] = wrapAdd(mulTable31(c, re), mulTable31(s, im)) >> down;
    }
}

// state is a chain of blocks of 64. On each call a block takes the one below it plus a new
// windowed part, so a word collects one part per block on its way up and is complete in the top
// block.
SVK_FBANK_CLONES void SVKSynthesisFilterBankCore_I32(int32_t* state, const int32_t* input, int32_t* output, int32_t* scratch,
                                    int32_t shift)
{
    for (int j = 0; j < kHop; ++j) {
        const int32_t c = FBankExpTables_I32[2 * j], s = FBankExpTables_I32[2 * j + 1];
        const int32_t re = input[2 * j], im = input[2 * j + 1];
        scratch[2 * j] = wrapShl(wrapAdd(mulTable31(c, re), mulTable31(s, im)), 1);
        scratch[2 * j + 1] = wrapShl(wrapSub(mulTable31(c, im), mulTable31(s, re)), 1);
    }
    // The bands fill the first 64 of the 128 inputs; the rest has to be zeroed, since scratch may
    // hold old data.
    std::memset(scratch + 2 * kHop, 0, sizeof(int32_t) * 2 * kHop);
    ComplexFft128_I32(scratch);
    int32_t t[kFft];
    for (int j = 0; j < kFft; ++j) {
        // This is the real part of the FFT result turned by cos - j sin; the imaginary part is not
        // needed.
        t[j] = wrapAdd(mulTable31(FBankCosineTables_I32[j], scratch[2 * j]),
                       mulTable31(FBankSineTables_I32[j], scratch[2 * j + 1]));
    }
    const int up = 8 - shift;
    const int32_t* h = FilterBankCoeffs_I32;
    int32_t* v = state;
#ifdef SVK_FIXED_AVX2
    // Counts outside 0 .. 31 go to the plain loop, as this vector shift would turn them into
    // zeros.
    const bool wide = up >= 0 && up < 32 && haveAvx2();
    if (wide) {
        synthesisBlocksAvx2(v, t, h, up);
    }
#else
    const bool wide = false;
#endif
    // top block first, so each block reads the one below it unchanged
    for (int b = SVK_FBANK_TAPS / kHop - 1; !wide && b >= 1; --b) {
        int32_t* __restrict dst = v + kHop * b;
        const int32_t* __restrict src = v + kHop * (b - 1);
        // t has 128 values and repeats along the window: odd blocks read its second half, even
        // blocks its first.
        const int32_t* tb = t + (kHop * b) % kFft;
        const int32_t* hb = h + kHop * b;
        int j = 0;
#ifdef SVK_FIXED_NEON
        if (up >= 0 && up < 32) {
            const int32x4_t count = vdupq_n_s32(up);
            for (; j < kHop; j += 4) {
                const int32x4_t m = vshlq_s32(mulTable31x4(vld1q_s32(tb + j), vld1q_s32(hb + j)), count);
                vst1q_s32(dst + j, vaddq_s32(vld1q_s32(src + j), m));
            }
        }
#endif
        for (; j < kHop; ++j) {
            dst[j] = wrapAdd(src[j], wrapShl(mulTable31(tb[j], hb[j]), up));
        }
    }
    // The lowest block starts afresh from the new part alone; it comes last because block 1 has to
    // read its old words first.
    for (int n = 0; n < kHop; ++n) {
        v[n] = wrapShl(mulTable31(t[n], h[n]), up);
    }
    // Reads the top block backwards, so its last word is the first sample out.
    for (int k = 0; k < kHop; ++k) {
        output[k] = v[SVK_FBANK_TAPS - 1 - k];
    }
}

}  // extern "C"
