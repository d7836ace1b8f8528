/*
 * Processes audio for the Halvent stage in fixed point, mostly in frames of SVK_HALVENT_FRAME
 * int32 samples: decorrelation and upmix, the PCE filter pair, the virtual low-frequency path,
 * downmix, soft clip and gains. An Init function clears a block's filter memory and fills
 * descriptors that point to constant coefficients and into the state structure itself, so a state
 * must not be moved or copied after Init. The descriptors' input and output pointers start as null
 * and are supplied for each run. SVKHalventInitPendingBlocks has to set up the three stateful
 * blocks before their first frame.
 */
#include "SVKHalventBlocks.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "SVKHalventMath.h"

using namespace svkhalvent;

extern "C" {

// The twelve-value tables hold two sections of six; InitSVKVirtualLFE gives one filter the start
// of the table and the next filter the table plus 6.
const int32_t svkHlvLpfHG_1[12] = {1770754, 1766926, 0, 268435456, -264897771, 0,
                                   11261, 22547, 11286, 268435456, -533381519, 264991590};
const int32_t svkHlvLpfHG_2[12] = {3478558, 3471042, 0, 268435456, -261485849, 0,
                                   45269, 90636, 45367, 268435456, -529765156, 261511512};
const int32_t svkHlvLpfHG_3[12] = {5162274, 5151118, 0, 268435456, -258122057, 0,
                                   101634, 203488, 101854, 268435456, -526102623, 258073203};
const int32_t svkHlvLpfHG_4[12] = {6868976, 6854129, 0, 268435456, -254712363, 0,
                                   178751, 357889, 179139, 268435456, -522486797, 254768414};
const int32_t svkHlvVHCut_1[12] = {3478558, 3471042, 0, 268435456, -261485849, 0,
                                   45269, 90636, 45367, 268435456, -529765156, 261511512};
const int32_t svkHlvVHCut_2[12] = {6868976, 6854129, 0, 268435456, -254712363, 0,
                                   178751, 357889, 179139, 268435456, -522486797, 254768414};
const int32_t svkHlvVHCut_3[12] = {10156272, 10134322, 0, 268435456, -248144875, 0,
                                   397811, 796482, 398673, 268435456, -515006306, 248163371};
const int32_t svkHlvVHCut_4[12] = {13382012, 13353091, 0, 268435456, -241700357, 0,
                                   697984, 1397477, 699496, 268435456, -507410925, 241770232};
// The four-value tables hold a single first-order section, which InitSVKVirtualLFE passes with
// order 1.
const int32_t svkHlvHpfHG_1[4] = {266689952, -266689951, 268435456, -264944447};
const int32_t svkHlvHpfHG_15[4] = {265825616, -265825615, 268435456, -263215807};
const int32_t svkHlvHpfHG_2[4] = {264966848, -264966847, 268435456, -261498255};
const int32_t svkHlvHpfHG_3[4] = {263265584, -263265583, 268435456, -258095727};
const int32_t svkHlvHpfHG_4[4] = {261585600, -261585599, 268435456, -254735743};
const int32_t PCE_Filter_48KHz[6] = {391173664, -810871680, 434049408, 268435456, -406398528, 145155808};
const int32_t PCE_Filter_44_1KHz[6] = {381103168, -791651136, 427248832, 268435456, -396765440, 136700256};
// Decorrelator reads entries 0, 1 and 3 and shifts the sum by 30, so 1073741824 counts as 1.0 and
// 751619264 as about 0.7. The second table flips the sign of the 0.7 terms, which makes two
// different outputs from one input.
const int32_t deCorrLsFilter_reducedCoeff[4] = {751619264, 1073741824, 1073741824, 751619264};
const int32_t deCorrRsFilter_reducedCoeff[4] = {-751619264, 1073741824, 1073741824, -751619264};

/* ---- decorrelator and upmix ------------------------------------------ */

void InitDecorrelator(SVKDecorrelator*) {}
void ExitDecorrelator(SVKDecorrelator*) {}

namespace {

// Bounds the input copy on Decorrelator's stack to 2048 bytes; longer frames take the ring
// version.
constexpr int32_t kLinearFrame = 512;

// The all-pass over m samples whose delayed samples are all known: no
// output here feeds another, so the loop has no recursion in it.
inline void allPassRun(const int32_t* __restrict x, const int32_t* __restrict xOld, const int32_t* __restrict yOld,
                       int32_t* __restrict y, int32_t m, int32_t c0, int32_t c1, int32_t c3)
{
    // The caller has to keep m no larger than the delay, or y would run into yOld and break the
    // __restrict promise.
    for (int32_t n = 0; n < m; ++n) {
        // The products are summed in 64 bits and shifted once. With the first coefficient table
        // and empty state, an input of 1000 gives 699; one delay later, with input 0, the output
        // is 1000 - 0.7 * 699, which is 510 after the shift.
        const int64_t sum = mul(c0, x[n]) + mul(c1, xOld[n]) - mul(c3, yOld[n]);
        y[n] = narrow(sum >> 30);
    }
}

// Frames longer than the linear road's copy: the state as two rings over
// the last `delay` inputs and outputs, turned back to oldest-first.
void decorrelateRing(SVKDecorrelator* d, int32_t c0, int32_t c1, int32_t c3)
{
    const int32_t delay = d->nDelay;
    int32_t* xs = d->pState;
    int32_t* ys = d->pState + delay;
    int32_t pos = 0;
    for (int32_t n = 0; n < d->nFrame; ++n) {
        // The input is read before the output is written, so this version also works in place.
        const int32_t x = d->pInput[n];
        const int64_t sum = mul(c0, x) + mul(c1, xs[pos]) - mul(c3, ys[pos]);
        const int32_t y = narrow(sum >> 30);
        // pos marks the oldest sample in both rings; it has just been used, so the new pair can
        // take its place.
        xs[pos] = x;
        ys[pos] = y;
        d->pOutput[n] = y;
        pos = pos + 1 == delay ? 0 : pos + 1;
    }
    // Both versions share the oldest-first layout, so the frame length may change between calls.
    // With a delay of 200 and 513 frames, pos ends at 113 and the rotation brings that sample to
    // the front.
    std::rotate(xs, xs + pos, xs + delay);
    std::rotate(ys, ys + pos, ys + delay);
}

}  // namespace

// The state holds the last `delay` inputs, then outputs, oldest first. Each
// output waits only on samples a whole delay back, so the frame runs in runs
// of `delay` samples; the input is copied first, so the filter also runs in
// place.
SVK_HALVENT_VECTOR void Decorrelator(SVKDecorrelator* d)
{
    const int32_t delay = d->nDelay;
    const int32_t frames = d->nFrame;
    // The output buffer is left untouched in this case.
    if (delay < 1 || frames <= 0) {
        return;
    }
    const int32_t c0 = d->pCoefs[0], c1 = d->pCoefs[1], c3 = d->pCoefs[3];
    if (frames > kLinearFrame) {
        decorrelateRing(d, c0, c1, c3);
        return;
    }
    int32_t* xs = d->pState;
    int32_t* ys = d->pState + delay;
    int32_t* out = d->pOutput;
    int32_t x[kLinearFrame];
    std::memcpy(x, d->pInput, sizeof(int32_t) * static_cast<size_t>(frames));
    // The first run takes its old samples from the state; later runs find them in x and out. A
    // delay of 100 and 256 frames give runs of 100, 100 and 56 samples.
    allPassRun(x, xs, ys, out, std::min(delay, frames), c0, c1, c3);
    for (int32_t at = delay; at < frames; at += delay) {
        allPassRun(x + at, x + at - delay, out + at - delay, out + at, std::min(delay, frames - at), c0, c1, c3);
    }
    if (frames >= delay) {
        std::memcpy(xs, x + frames - delay, sizeof(int32_t) * static_cast<size_t>(delay));
        std::memcpy(ys, out + frames - delay, sizeof(int32_t) * static_cast<size_t>(delay));
    } else {
        // A frame shorter than the delay replaces only part of the history: with a delay of 100
        // and 64 frames, the newest 36 old samples move to the front and the 64 new ones follow.
        // The move can overlap itself, hence memmove.
        const size_t kept = static_cast<size_t>(delay - frames);
        std::memmove(xs, xs + frames, sizeof(int32_t) * kept);
        std::memcpy(xs + kept, x, sizeof(int32_t) * static_cast<size_t>(frames));
        std::memmove(ys, ys + frames, sizeof(int32_t) * kept);
        std::memcpy(ys + kept, out, sizeof(int32_t) * static_cast<size_t>(frames));
    }
}

void InitSVKPanorvex(SVKPanorvexState* s)
{
    // nOption is not touched here and has to be set by the caller. Each of the four descriptors
    // gets its own state row, so their histories never mix.
    std::memset(s->state, 0, sizeof s->state);
    static const int32_t* const coefs[4] = {deCorrLsFilter_reducedCoeff, deCorrRsFilter_reducedCoeff,
                                            deCorrLsFilter_reducedCoeff, deCorrRsFilter_reducedCoeff};
    for (int i = 0; i < 4; ++i) {
        s->desc[i] = SVKDecorrelator{nullptr, coefs[i], s->state[i], nullptr, SVK_DECORRELATOR_DELAY,
                                     SVK_HALVENT_FRAME};
    }
    s->nInitialised = 1;
}

void ExitSVKPanorvex(SVKPanorvexState* s)
{
    // Clearing the flag makes SVKHalventInitPendingBlocks set the block up again with an empty
    // history.
    s->nInitialised = 0;
}

static void decorrelate(SVKPanorvexState* s, int which, int32_t* in, int32_t* out)
{
    s->desc[which].pInput = in;
    s->desc[which].pOutput = out;
    Decorrelator(&s->desc[which]);
}

SVK_HALVENT_VECTOR void SVKPanorvex(int32_t* left, int32_t* right, int32_t* side_left_out, int32_t* side_right_out, int32_t* mid_out,
                 SVKPanorvexState* s)
{
    if (s->nOption == 1) {
        // With option 1 the incoming right channel is ignored and both channels are made from
        // left. Right must come first, because the second call overwrites left in place.
        decorrelate(s, SVK_PANORVEX_MONO_R, left, right);
        decorrelate(s, SVK_PANORVEX_MONO_L, left, left);
    }
    // mid_out first serves as scratch for the difference that feeds both side outputs, and
    // receives the sum only afterwards. None of the three outputs may share memory with left or
    // right, which are read again for that sum.
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        mid_out[n] = sub(left[n], right[n]);
    }
    decorrelate(s, SVK_PANORVEX_SIDE_L, mid_out, side_left_out);
    decorrelate(s, SVK_PANORVEX_SIDE_R, mid_out, side_right_out);
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        mid_out[n] = add(left[n], right[n]);
    }
}

/* ---- PCE -------------------------------------------------------------- */

void InitSVKPCE(SVKPCEState* s, int32_t sample_rate)
{
    std::memset(s->state, 0, sizeof s->state);
    // Every rate other than 48000 gets the 44.1 kHz coefficients.
    const int32_t* coefs = sample_rate == 48000 ? PCE_Filter_48KHz : PCE_Filter_44_1KHz;
    for (int i = 0; i < 2; ++i) {
        s->desc[i] = DirectForm2Filter{nullptr, coefs, s->state[i], nullptr, 2, SVK_HALVENT_FRAME};
    }
    s->nInitialised = 1;
}

void ExitSVKPCE(SVKPCEState*) {}

void SVKHalventPCE(int32_t* a, int32_t* b, int32_t* work_a, int32_t* work_b, SVKPCEState* s)
{
    // The filtered signals go to the work buffers because the mix still needs the unfiltered a and
    // b.
    runPair(s->desc[0], a, work_a, s->desc[1], b, work_b);
    SVKHalventPCEMix(a, b, work_a, work_b, s);
}

SVK_HALVENT_VECTOR void SVKHalventPCEMix(int32_t* a, int32_t* b, const int32_t* work_a, const int32_t* work_b,
                                         const SVKPCEState* s)
{
    // The shift by 27 makes 1 << 27 stand for 1.0, so each output is the filtered sample minus (1
    // + gain) times the input. With gain 0, input 1000 and filtered 1500 give 500. The unsigned
    // addition wraps on overflow instead of being undefined.
    const int32_t g = static_cast<int32_t>(static_cast<uint32_t>(s->nGain) + (1u << 27));
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        a[n] = sub(work_a[n], narrow(mul(g, a[n]) >> 27));
        b[n] = sub(work_b[n], narrow(mul(g, b[n]) >> 27));
    }
}

/* ---- VLFE ------------------------------------------------------------- */

}  // extern "C"

namespace {

// One row of settings for a roll-off value: the delay in samples, two twelve-value tables and two
// four-value tables.
struct VlfeSet {
    int32_t rollOff;
    int32_t delay;
    const int32_t* lowPass;
    const int32_t* bandCut;
    const int32_t* highPass;
    const int32_t* protect;
};

const VlfeSet kVlfeSets[] = {
    {100, 127, svkHlvLpfHG_1, svkHlvVHCut_1, svkHlvHpfHG_1, svkHlvHpfHG_1},
    {200, 123, svkHlvLpfHG_2, svkHlvVHCut_2, svkHlvHpfHG_2, svkHlvHpfHG_15},
    {300, 82, svkHlvLpfHG_3, svkHlvVHCut_3, svkHlvHpfHG_3, svkHlvHpfHG_2},
    {400, 63, svkHlvLpfHG_4, svkHlvVHCut_4, svkHlvHpfHG_4, svkHlvHpfHG_3},
};

const VlfeSet& vlfeSet(int32_t rollOff)
{
    for (const VlfeSet& set : kVlfeSets) {
        if (set.rollOff == rollOff) {
            return set;
        }
    }
    // Only an exact match counts, so a roll-off of 250 uses the row for 100.
    return kVlfeSets[0];
}

// out = effect + input delayed by `delay` samples; the line holds the
// previous frame's last `delay` inputs and then this frame's.
SVK_HALVENT_VECTOR void addDelayed(const int32_t* effect, const int32_t* input, int32_t* line, int32_t delay, int32_t* out)
{
    // In two runs, the line's then the input's, so that each vectorises.
    const int32_t held = std::min(delay, static_cast<int32_t>(SVK_HALVENT_FRAME));
    // The start of the frame needs samples from the previous one: with a delay of 63, out[0] uses
    // line[0] and out[63] uses input[0]. out may be the same buffer as effect, but not input,
    // which is read again below.
    for (int n = 0; n < held; ++n) {
        out[n] = add(effect[n], line[n]);
    }
    for (int n = held; n < SVK_HALVENT_FRAME; ++n) {
        out[n] = add(effect[n], input[n - delay]);
    }
    // Refilled only after the old content has been used. The delay must not exceed
    // SVK_HALVENT_FRAME, or the copy would start before the input; the largest in kVlfeSets is
    // 127.
    std::memcpy(line, input + SVK_HALVENT_FRAME - delay, static_cast<size_t>(delay) * sizeof(int32_t));
}

}  // namespace

extern "C" {

void InitSVKVirtualLFE(SVKVLFEState* s)
{
    // nRollOff has to be set before this call, and a later change needs another Init, which also
    // empties the filters and delay lines. nGain and nSpkrProtect are read on each frame and need
    // none.
    const VlfeSet& set = vlfeSet(s->nRollOff);
    std::memset(s->lpfState, 0, sizeof s->lpfState);
    std::memset(s->cutState, 0, sizeof s->cutState);
    std::memset(s->hpfState, 0, sizeof s->hpfState);
    std::memset(s->delayLeft, 0, sizeof s->delayLeft);
    std::memset(s->delayRight, 0, sizeof s->delayRight);
    s->nDelay = set.delay;
    const int32_t n = SVK_HALVENT_FRAME;
    s->desc[SVK_VLFE_LPF1] = DirectForm2Filter{nullptr, set.lowPass, s->lpfState[0], nullptr, 2, n};
    s->desc[SVK_VLFE_LPF2] = DirectForm2Filter{nullptr, set.lowPass + 6, s->lpfState[1], nullptr, 2, n};
    s->desc[SVK_VLFE_CUT1] = DirectForm2Filter{nullptr, set.bandCut, s->cutState[0], nullptr, 2, n};
    s->desc[SVK_VLFE_CUT2] = DirectForm2Filter{nullptr, set.bandCut + 6, s->cutState[1], nullptr, 2, n};
    s->desc[SVK_VLFE_HPF] = DirectForm2Filter{nullptr, set.highPass, s->hpfState[0], nullptr, 1, n};
    s->desc[SVK_VLFE_PROTECT_L] = DirectForm2Filter{nullptr, set.protect, s->hpfState[1], nullptr, 1, n};
    s->desc[SVK_VLFE_PROTECT_R] = DirectForm2Filter{nullptr, set.protect, s->hpfState[2], nullptr, 1, n};
    s->nInitialised = 1;
}

void ExitSVKVirtualLFE(SVKVLFEState*) {}

void VirtualLFESaturate(const int32_t* input, int32_t* output)
{
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        const int32_t x = input[n];
        // Values from -13421772 to 13421774 pass unchanged and the rest stop at these limits.
        output[n] = x >= 13421774 ? 13421774 : (x < -13421771 ? -13421772 : x);
    }
}

SVK_HALVENT_VECTOR void SVKHalventVirtualLFE(int32_t* left, int32_t* right, int32_t* w1, int32_t* w2, SVKVLFEState* s)
{
    // Both channels share one low-frequency effect, made from their sum; the delayed channels are
    // added back separately at the end.
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        w1[n] = add(left[n], right[n]);
    }
    runHighPrecisionCascade(s->desc[SVK_VLFE_LPF1], s->desc[SVK_VLFE_LPF2], w1, w2, w2);
    VirtualLFESaturate(w2, w1);
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        // Adds the clipped low band to the unclipped one. A small sample doubles, 1000 to 2000,
        // while 20000000 becomes 13421774 + 20000000 = 33421774; the clipping is what adds
        // harmonics.
        w1[n] = add(w1[n], w2[n]);
    }
    // The high-pass and the band cut in a row, w1 into w2.
    DirectForm2Filter* const chain[3] = {&s->desc[SVK_VLFE_HPF], &s->desc[SVK_VLFE_CUT1], &s->desc[SVK_VLFE_CUT2]};
    static const int32_t highPrecision[3] = {0, 1, 1};
    chain[0]->pInput = w1;
    chain[0]->pOutput = w2;
    // The outputs alternate between the two work buffers, so no stage overwrites its own input and
    // the result ends in w2.
    chain[1]->pOutput = w1;
    chain[2]->pOutput = w2;
    DirectFormIIFilterChain(chain, highPrecision, 3);
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        w1[n] = narrow(mul(s->nGain, w2[n]) >> 27);
    }
    // w1 holds the effect for both channels, so right must be built first; the next call replaces
    // w1 with the left result.
    addDelayed(w1, right, s->delayRight, s->nDelay, w2);
    addDelayed(w1, left, s->delayLeft, s->nDelay, w1);
    if (s->nSpkrProtect) {
        // These two filters advance their state only on frames where the protection is on.
        runPair(s->desc[SVK_VLFE_PROTECT_L], w1, left, s->desc[SVK_VLFE_PROTECT_R], w2, right);
    } else {
        std::memcpy(left, w1, SVK_HALVENT_FRAME * sizeof(int32_t));
        std::memcpy(right, w2, SVK_HALVENT_FRAME * sizeof(int32_t));
    }
}

void SVKHalventInitPendingBlocks(SVKPanorvexState* upmix, SVKPCEState* pce, SVKVLFEState* vlfe,
                                 int32_t sample_rate)
{
    // A block whose flag is still set keeps its coefficients and history, so a new sample rate or
    // roll-off does not reach it through this function.
    if (!upmix->nInitialised) {
        InitSVKPanorvex(upmix);
    }
    if (!pce->nInitialised) {
        InitSVKPCE(pce, sample_rate);
    }
    if (!vlfe->nInitialised) {
        InitSVKVirtualLFE(vlfe);
    }
}

/* ---- downmix, soft clip, vector routines ------------------------------ */

void SVKHalventDownMix(int32_t* const inputs[5], int32_t* const outputs[2])
{
    // Front is scaled by 1/16, and centre and surround by k / 2^32 / 4, about 0.0442, which is
    // 0.707 of the front's share. With 16000 on all three, the output is 1000 + 707 + 707 = 2414.
    constexpr int32_t k = 759135488;  // 0.35355 in Q31
    const int32_t* c = inputs[0];
    for (int side = 0; side < 2; ++side) {
        const int32_t* front = inputs[1 + side];
        const int32_t* surround = inputs[3 + side];
        // Each side is finished before the next starts, so outputs[0] must not overlay the centre
        // or the right-hand inputs, which side 1 still reads.
        int32_t* out = outputs[side];
        for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
            const int32_t f = (front[n] >> 2) >> 2;
            const int32_t cc = narrow(mul(c[n], k) >> 32) >> 2;
            const int32_t ss = narrow(mul(surround[n], k) >> 32) >> 2;
            out[n] = add(add(f, cc), ss);
        }
    }
}

static int32_t softClip(int32_t in)
{
    constexpr int32_t t1 = 189783872;  // 0.707 in Q28
    constexpr int32_t t2 = 241591904;  // 0.9
    constexpr int32_t limit = 268435455;
    int32_t v = in;
    if (v > t1) {
        // The slope is 1 up to t1, then 1/2 until the result reaches t2, then 1/4. An input of
        // 229783872 gives t1 + 20000000 = 209783872; an input of 333399936 passes the second knee
        // and gives 251591904.
        v = t1 + ((v - t1) >> 1);
        if (v > t2) {
            v = t2 + ((((in - t1) >> 1) - (t2 - t1)) >> 1);
        }
    } else if (v < -t1) {
        v = -t1 + ((v + t1) >> 1);
        if (v < -t2) {
            v = -t2 + ((((in + t1) >> 1) + (t2 - t1)) >> 1);
        }
    }
    // The quarter slope can still leave the range for inputs above about 400 million, so the
    // result is clamped to the same limit on both sides.
    return std::min(std::max(v, -limit), limit);
}

void HalventSoftClip(int32_t* left, int32_t* right)
{
    for (int n = 0; n < SVK_HALVENT_FRAME; ++n) {
        left[n] = softClip(left[n]);
        right[n] = softClip(right[n]);
    }
}

SVK_HALVENT_VECTOR void svkVectorScale(int32_t* dst, const int32_t* src, int32_t gain, int32_t n)
{
    assert(n >= 0 && n % 4 == 0);
    for (int32_t i = 0; i < n; ++i) {
        // Keeps the high word and doubles it, so a gain of 2^30 halves: 1000 gives 250, then 500.
        // The lowest bit is therefore always 0. The shift runs on an unsigned value because
        // shifting a negative one left was undefined before C++20.
        dst[i] = static_cast<int32_t>(static_cast<uint32_t>(narrow(mul(src[i], gain) >> 32)) << 1);
    }
}

SVK_HALVENT_VECTOR void svkVectorScale2(int32_t* dst, const int32_t* src, int32_t gain, int32_t n)
{
    // Halving the gain and not doubling the result gives a quarter of svkVectorScale's output:
    // 1000 with a gain of 2^30 gives 125.
    const int32_t half = gain >> 1;
    for (int32_t i = 0; i < n; ++i) {
        dst[i] = narrow(mul(src[i], half) >> 32);
    }
}

void svkReverbOpt2(int32_t* a, int32_t* b, int32_t g1, int32_t g2, int32_t n)
{
    assert(n >= 0 && n % 2 == 0);
    for (int32_t i = n - 1; i >= 0; --i) {
        // b is updated first and a then uses the new b, so the two lines cannot be swapped. After
        // the shift by 32 and times8, a gain of 2^29 counts as 1.0: a = 800, b = 0 and both gains
        // 2^29 give b = -800 and then a = 0.
        b[i] = sub(b[i], times8(narrow(mul(a[i], g2) >> 32)));
        a[i] = add(a[i], times8(narrow(mul(b[i], g1) >> 32)));
    }
}

}  // extern "C"

#include "SVKHalventRateTables.h"
#include "svkPppApiRange.h"

extern "C" int32_t SVKHalventRateIndex(int32_t sample_rate)
{
    for (int32_t i = 0; i < 9; ++i) {
        if (svkPppApiSampleRates[i] == sample_rate) {
            return i;
        }
    }
    // An unknown rate falls back to the index of 48000, so the result always lies within 0 to 8;
    // 44100 gives 7.
    return 8;
}
