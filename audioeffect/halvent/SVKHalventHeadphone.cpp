/*
 * Renders five sources to two ears, one 128-sample frame per call. The first call fills the state,
 * and each frame then takes its sources from the channel buffers or from the upmix. Front and rear
 * sources pass through same-side filters and delayed opposite-side filters, and are summed per
 * ear. Optional reverb is added to both ears, the centre joins through the shuffler, and optional
 * enhancement precedes the output. Filter states, delay histories and reverb memory carry over
 * between frames, while most sample buffers are scratch that later steps reuse, so the order of
 * the steps matters.
 */
#include "SVKHalventHeadphone.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "SVKHalventMath.h"
#include "SVKHalventRateTables.h"

using namespace svkhalvent;

namespace {

constexpr int kN = SVK_HALVENT_FRAME;

// In the order of the nine rates.
const int32_t kDa[9] = {2, 3, 3, 4, 6, 6, 9, 12, 13};
// Delays are in samples. The largest entries, 13 and 32, equal SVK_HEADPHONE_MAX_DA and
// SVK_HEADPHONE_MAX_DB, which size the history lines, so a larger entry needs a larger maximum.
const int32_t kDb[9] = {5, 7, 8, 11, 15, 16, 22, 30, 32};

// `out` = filter(`in` delayed by `delay`); `line` has `delay` samples of
// history in front and keeps this frame's last ones for the next.
void delayedFilter(DirectForm2Filter& f, const int32_t* in, int32_t* line, int32_t delay, int32_t* out)
{
    // With a delay of 6, the frame lands in line[6..133] while the filter reads line[0..127], so
    // in[0] reaches the filter as its seventh sample.
    std::memcpy(line + delay, in, kN * sizeof(int32_t));
    runFilter(f, line, out);
    // Must follow the filter run, which still needs the old history. With a delay of 6,
    // line[128..133], holding in[122..127], becomes the next frame's history.
    std::memmove(line, line + kN, static_cast<size_t>(delay) * sizeof(int32_t));
}

}  // namespace

extern "C" {

// Sections lie end to end: each end offset is the next one's start. The last end, 2949, plus one
// 128-sample frame gives SVK_REVERB_MEMORY, 3077, so changing an offset means rechecking that
// size. Both gains are 322122560 / 2^29 = 0.6. The offsets are in samples and do not follow the
// sample rate.
const ReverbVars svkHalventReverbVars = {
    {0, 172, 395, 706, 1145, 1846},
    {172, 395, 706, 1145, 1846, 2949},
    {322122560, 322122560, 322122560, 322122560, 322122560, 322122560},
    {322122560, 322122560, 322122560, 322122560, 322122560, 322122560},
};

void SVKHalventHeadphoneDelays(int32_t sample_rate, int32_t* da, int32_t* db)
{
    const int32_t i = SVKHalventRateIndex(sample_rate);
    *da = kDa[i];
    *db = kDb[i];
}

void InitHalventHeadphone(SVKHalventHeadphoneState* s, int32_t sample_rate)
{
    // The clear relies on field order: everything from filterState up to desc is zeroed. Gain,
    // markers and frame count sit before that range, and channel pointers and block states after
    // it, so they survive. A new field has to be placed on the side that suits it.
    const size_t workStart = offsetof(SVKHalventHeadphoneState, filterState);
    const size_t workEnd = offsetof(SVKHalventHeadphoneState, desc);
    std::memset(reinterpret_cast<unsigned char*>(s) + workStart, 0, workEnd - workStart);
    for (int c : {SVK_HLV_CH_OUT_LEFT, SVK_HLV_CH_OUT_RIGHT}) {
        // A null output is tolerated here, but the frame routine writes both outputs without a
        // test, so they must be set before the first frame.
        if (s->pChannels[c]) {
            std::memset(s->pChannels[c], 0, kN * sizeof(int32_t));
        }
    }
    SVKHalventHeadphoneDelays(sample_rate, &s->nDa, &s->nDb);
    const SVKHalventHeadphoneTables& t = svkHalventHeadphoneTables[SVKHalventRateIndex(sample_rate)];
    struct Setup {
        int which;
        const int32_t* coefs;
        int32_t order;
    };
    const Setup setups[SVK_HP_FILTERS] = {
        {SVK_HP_IPSI_FRONT_L, t.pIpsiFront, 1},     {SVK_HP_IPSI_FRONT_R, t.pIpsiFront, 1},
        {SVK_HP_CONTRA_FRONT_L, t.pContraFront, 1}, {SVK_HP_CONTRA_FRONT_R, t.pContraFront, 1},
        {SVK_HP_EQ_L, t.pEQ, 2},                    {SVK_HP_EQ_R, t.pEQ, 2},
        {SVK_HP_IPSI_REAR_L, t.pIpsiRear, 1},       {SVK_HP_IPSI_REAR_R, t.pIpsiRear, 1},
        {SVK_HP_CONTRA_REAR_L, t.pContraRear, 1},   {SVK_HP_CONTRA_REAR_R, t.pContraRear, 1},
        {SVK_HP_REVERB, t.pReverbFilter, 1},
    };
    // Left and right share coefficients but have separate states. The buffers stay null until a
    // run call sets them. The descriptors point into this same structure, so a byte copy of it
    // would still use the original's filter states.
    for (const Setup& f : setups) {
        s->desc[f.which] = DirectForm2Filter{nullptr, f.coefs, s->filterState[f.which], nullptr, f.order, kN};
    }
    InitSVKPanorvex(&s->upmix);
    InitSVKPCE(&s->pce, sample_rate);
    InitSVKVirtualLFE(&s->vlfe);
    s->nMarker = SVK_HALVENT_HEADPHONE_MARKER;
}

// Has its own marker so that the reverb can be restarted alone: clearing nReverbMarker makes the
// next frame call this and leaves the other filters' histories untouched.
void InitHalventHeadphoneReverb(SVKHalventHeadphoneState* s)
{
    std::memset(s->reverbMemory, 0, sizeof s->reverbMemory);
    std::memset(s->reverbIn, 0, sizeof s->reverbIn);
    std::memset(s->reverbOut, 0, sizeof s->reverbOut);
    std::memset(s->filterState[SVK_HP_REVERB], 0, sizeof s->filterState[SVK_HP_REVERB]);
    s->nReverbMarker = SVK_HALVENT_HEADPHONE_MARKER;
}

void ExitHalventHeadphone(SVKHalventHeadphoneState* s)
{
    ExitSVKPanorvex(&s->upmix);
    ExitSVKPCE(&s->pce);
    ExitSVKVirtualLFE(&s->vlfe);
    // A cleared marker makes the next frame run the full set-up again, reverb included.
    s->nMarker = 0;
}

void Shuffler(const int32_t* input, int32_t* line, int32_t* out_a, int32_t* out_b)
{
    constexpr int32_t k09 = 1932735232, k0436 = 936302848;
    for (int n = 0; n < kN; ++n) {
        // For n = 5 the late sample is line[5], 118 samples before this frame; from n = 123 on it
        // comes from the frame itself, starting at input[0]. The outputs must not overlap the
        // input, which is read again up to 123 samples later.
        const int32_t late = n < SVK_SHUFFLER_DELAY ? line[n] : input[n - SVK_SHUFFLER_DELAY];
        const int32_t direct = scale(input[n], k09, 31);
        const int32_t spread = scale(late, k0436, 31);
        out_a[n] = add(direct, spread);
        out_b[n] = sub(direct, spread);
    }
    std::memcpy(line, input + kN - SVK_SHUFFLER_DELAY, SVK_SHUFFLER_DELAY * sizeof(int32_t));
}

static void runReverb(SVKHalventHeadphoneState* s, bool withCentre)
{
    const int32_t gain = s->nReverbGain;
    const int32_t* centre = s->pChannels[SVK_HLV_CH_CENTER];
    for (int n = 0; n < kN; ++n) {
        // The gain is Q27, so 1 << 27 feeds the ear sum in unchanged and 1 << 26 halves it.
        int32_t in = scale(add(s->earL[n], s->earR[n]), gain, 27);
        if (withCentre) {
            in = add(in, scale(scale(centre[n] >> 2, 322122560, 29), gain, 27));  // 0.15 of the centre
        }
        s->reverbIn[n] = in;
    }
    int32_t* source = s->reverbOut;  // scratch until the output is read
    runFilter(s->desc[SVK_HP_REVERB], s->reverbIn, source);
    int32_t* m = s->reverbMemory;
    for (int k = 0; k < kN; ++k) {
        // Stored newest first, so a higher index means an older sample: source[127] goes to m[0]
        // and source[0] to m[127].
        m[kN - 1 - k] = source[k];
    }
    const ReverbVars& v = svkHalventReverbVars;
    for (int i = 0; i < 6; ++i) {
        // Neighbouring sections share a window, since b[i] equals a[i + 1], so the running order
        // is part of the result.
        svkReverbOpt2(m + v.a[i], m + v.b[i], v.g1[i], v.g2[i], kN);
    }
    for (int k = 0; k < kN; ++k) {
        // Reads the oldest 128 entries backwards, which restores time order: reverbOut[0] is
        // m[3076] and reverbOut[127] is m[2949].
        s->reverbOut[k] = m[SVK_REVERB_MEMORY - 1 - k];
    }
    // Ages the memory by one frame and drops the 128 entries just read, so it must come after the
    // output loop. The first 128 places are overwritten by the next frame.
    std::memmove(m + kN, m, (SVK_REVERB_MEMORY - kN) * sizeof(int32_t));
}

// The rate picks delays and filter tables during set-up alone; while the marker is valid, a new
// rate does not change them. Clear nMarker to apply one.
void SVKHalventHeadphone(SVKHalventHeadphoneState* s, int32_t sample_rate)
{
    if (s->nMarker != SVK_HALVENT_HEADPHONE_MARKER) {
        InitHalventHeadphone(s, sample_rate);
        InitHalventHeadphoneReverb(s);
    }
    if (s->nReverbMarker != SVK_HALVENT_HEADPHONE_MARKER) {
        InitHalventHeadphoneReverb(s);
    }
    SVKHalventInitPendingBlocks(&s->upmix, &s->pce, &s->vlfe, sample_rate);
    int32_t* const* ch = s->pChannels;
    DirectForm2Filter* f = s->desc;
    const bool upmix = s->upmix.nEnabled != 0;

    // 2. Sources.
    if (upmix) {
        // Scales in place, so the caller's left and right buffers are changed in this mode. The
        // surround and centre buffers are not read.
        svkVectorScale(ch[SVK_HLV_CH_LEFT], ch[SVK_HLV_CH_LEFT], 1075889280, kN);  // 0.501
        svkVectorScale(ch[SVK_HLV_CH_RIGHT], ch[SVK_HLV_CH_RIGHT], 1075889280, kN);
        if (s->upmix.nOption == 1) {
            svkVectorScale2(s->P, ch[SVK_HLV_CH_LEFT], 1288490240, kN);  // 0.15
        } else {
            svkVectorScale2(s->P, ch[SVK_HLV_CH_LEFT], 1503238528, kN);  // 0.175
            svkVectorScale2(s->Q, ch[SVK_HLV_CH_RIGHT], 1503238528, kN);
        }
        SVKPanorvex(s->P, s->Q, s->SL, s->SR, s->C, &s->upmix);
    } else {
        for (int n = 0; n < kN; ++n) {
            s->P[n] = ch[SVK_HLV_CH_LEFT][n] >> 3;
            s->Q[n] = ch[SVK_HLV_CH_RIGHT][n] >> 3;
            s->SL[n] = ch[SVK_HLV_CH_SURROUND_LEFT][n] >> 3;
            s->SR[n] = ch[SVK_HLV_CH_SURROUND_RIGHT][n] >> 3;
            // 1503238528 / 2^31 is 0.7, and the shift by 2 brings it to 0.175; the other four
            // sources get 0.125.
            s->C[n] = scale(ch[SVK_HLV_CH_CENTER][n], 1503238528, 31) >> 2;  // 0.175
        }
    }

    // 3. Ear filters with the interaural delays.
    // Each filter has its own state, so the left and right ones run in pairs.
    runPair(f[SVK_HP_IPSI_FRONT_L], s->P, s->ipsiP, f[SVK_HP_IPSI_FRONT_R], s->Q, s->ipsiQ);
    delayedFilter(f[SVK_HP_CONTRA_FRONT_L], s->P, s->contraInP, s->nDa, s->contraP);
    delayedFilter(f[SVK_HP_CONTRA_FRONT_R], s->Q, s->contraInQ, s->nDa, s->contraQ);
    // The rear pair is equalised first because both its same-side and its delayed opposite-side
    // filters read the equalised signal.
    runPair(f[SVK_HP_EQ_L], s->SL, s->eqSL, f[SVK_HP_EQ_R], s->SR, s->eqSR);
    runPair(f[SVK_HP_IPSI_REAR_L], s->eqSL, s->ipsiSL, f[SVK_HP_IPSI_REAR_R], s->eqSR, s->ipsiSR);
    delayedFilter(f[SVK_HP_CONTRA_REAR_L], s->eqSL, s->contraInSL, s->nDb, s->contraSL);
    delayedFilter(f[SVK_HP_CONTRA_REAR_R], s->eqSR, s->contraInSR, s->nDb, s->contraSR);

    // 4. Ear sums.
    for (int n = 0; n < kN; ++n) {
        // Each ear adds its own side's direct paths to the other side's delayed ones, so contraQ,
        // fed from the right source, goes to the left ear.
        s->earL[n] = add(add(s->ipsiP[n], s->contraQ[n]), add(s->ipsiSL[n], s->contraSR[n]));
        s->earR[n] = add(add(s->ipsiQ[n], s->contraP[n]), add(s->contraSL[n], s->ipsiSR[n]));
    }

    // 5. Reverb; with gain 0 its memory is neither written nor aged.
    if (s->nReverbGain >= 1) {
        runReverb(s, !upmix);
        for (int n = 0; n < kN; ++n) {
            // P and Q stop being sources here and become the left and right output mix. Both ears
            // get the same reverb signal.
            s->P[n] = add(s->earL[n], s->reverbOut[n]);
            s->Q[n] = add(s->earR[n], s->reverbOut[n]);
        }
    } else {
        std::memcpy(s->P, s->earL, sizeof s->P);
        std::memcpy(s->Q, s->earR, sizeof s->Q);
    }

    // 6. - 8. Headroom, then the centre through the shuffler.
    for (int n = 0; n < kN; ++n) {
        s->P[n] >>= 2;
        s->Q[n] >>= 2;
        s->C[n] >>= 2;
    }
    int32_t* x1 = s->earL;  // free again: scratch for the shuffler's outputs
    int32_t* x2 = s->earR;
    Shuffler(s->C, s->shufflerLine, x1, x2);
    for (int n = 0; n < kN; ++n) {
        s->P[n] = add(s->P[n], x1[n]);
        s->Q[n] = add(s->Q[n], x2[n]);
    }

    // 9. Without the upmix, 0.707.
    if (!upmix) {
        for (int n = 0; n < kN; ++n) {
            s->P[n] = scale(s->P[n], 379567744, 29);
            s->Q[n] = scale(s->Q[n], 379567744, 29);
        }
    }

    // 10. Enhancement.
    if (s->pce.nEnabled) {
        // x1 and x2 are work buffers here and for the next block, as the shuffler's outputs have
        // already been mixed in.
        SVKHalventPCE(s->P, s->Q, x1, x2, &s->pce);
    }
    if (s->vlfe.nEnabled) {
        SVKHalventVirtualLFE(s->P, s->Q, x1, x2, &s->vlfe);
    }

    // 11. Out, doubled.
    for (int n = 0; n < kN; ++n) {
        // The doubling wraps instead of saturating: 2^30 would come out as -2^31.
        ch[SVK_HLV_CH_OUT_LEFT][n] = twice(s->P[n]);
        ch[SVK_HLV_CH_OUT_RIGHT][n] = twice(s->Q[n]);
    }
    ++s->nFrameCount;
}

}  // extern "C"
