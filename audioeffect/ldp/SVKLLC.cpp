/*
 * Turns each stereo frame into a level-corrected copy of the frame from two calls earlier.
 * SVKLLCProcess runs the input through the weighting filters, measures its power, stores it in a
 * three-slot delay, updates the smoothed level and ramps the gain over the oldest slot. The level
 * thus hears a frame before it is played, so the gain can move ahead of a loud passage. Filter
 * state, level, gain and slot offsets carry over between calls. SVKLLCConfigure picks tables and
 * rates from nSampleRate and nTargetSetting, so both must be set first.
 */
#include "SVKLLC.h"

#include <algorithm>
#include <cstring>

#include "FixedPointMath.h"
#include "SVKBiquadLanes.h"
#include "SVKFixedOps.h"

namespace {

constexpr int kN = SVK_LLC_FRAME;

// {b0, b1, b2, a0, a1, a2} in Q28: the K-weighting pre-filter (high shelf)
// and the RLB high-pass.
const int32_t kPreFilt48000[6] = {412081952, -722546688, 321691136, 268435456, -453832896, 196623808};
const int32_t kRLB48000[6] = {268435456, -536870912, 268435456, 268435456, -534199296, 265770496};
const int32_t kPreFilt44100[6] = {410932064, -711617024, 313822272, 268435456, -446584032, 191285872};
const int32_t kRLB44100[6] = {268435456, -536870912, 268435456, 268435456, -533963680, 265536096};

// a1 a2 a3 (slow estimate), b1 b2 b3 (fast estimate), s (gain glide), Q29
const int32_t kRate48000[7] = {536538239, 535964190, 535543997, 535964287, 534397982, 483230877,
                               528335775};
// The a and b rates act once per frame, s once per sample, and a smaller value reacts faster. With
// a1 the memory is 1 / (1 - a1 / 2^29), about 1483 frames here and 1614 at 48 kHz, or 8.6 s at
// both rates.
const int32_t kRate44100[7] = {536508830, 535884062, 535426815, 535884191, 534179841, 479756957, 527587549};

constexpr int32_t kInitialLevel = 167;

int32_t max32(int32_t a, int32_t b)
{
    return a > b ? a : b;
}

}  // namespace

extern "C" {

const int32_t FixedLevelTable[SVK_LLC_LEVELS][4] = {
#include "SVKLLCLevels.inc"
};

int32_t LoudnessMeasure(int32_t* const* table)
{
    int64_t sum = 0;
    for (int c = 0; c < 2; ++c) {
        for (int n = 0; n < kN; ++n) {
            sum += static_cast<int64_t>(table[c][n]) * table[c][n];
        }
    }
    // 512 samples of magnitude 2^23 sum to 2^55, which gives 2^24 here; the sum must stay below
    // 2^62 to fit the cast. The return then scales by 1831588864 / 2^31, about 0.853.
    const int32_t high = static_cast<int32_t>(static_cast<uint64_t>(sum >> 31));
    return static_cast<int32_t>(2 * ((static_cast<int64_t>(high) * 1831588864) >> 32));
}

int32_t LLCMax(int32_t* const* in, int32_t* store_left, int32_t* store_right, const int32_t* peak_left,
               const int32_t* peak_right)
{
    std::memcpy(store_left, in[0], sizeof(int32_t) * kN);
    std::memcpy(store_right, in[1], sizeof(int32_t) * kN);
    int32_t peak = 0;
    for (int n = 0; n < kN; ++n) {
        for (int32_t v : {peak_left[n], peak_right[n]}) {
            const int32_t a = v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v);
            peak = max32(peak, a);
        }
    }
    return peak;
}

int32_t SVKLLC_ApplyGain_asm(const int32_t* src_left, const int32_t* src_right, int32_t* dst_left,
                             int32_t* dst_right, int32_t gain, int32_t s, int32_t step)
{
    using svkfixed::mulHigh31;
    using svkfixed::wrapShl;
    int32_t g = gain;
    for (int n = 0; n < kN; ++n) {
        // Settles at step / (1 - s / 2^29). With the 48 kHz s of about 0.984, some 98% of a gain
        // change is done within one frame. Both channels share g, which keeps the stereo balance.
        g = static_cast<int32_t>(step + ((static_cast<int64_t>(g) * s) >> 29));
        dst_left[n] = wrapShl(mulHigh31(src_left[n], g), 4);
        dst_right[n] = wrapShl(mulHigh31(src_right[n], g), 4);
    }
    return g;
}

void SVKLLCInitialize(SVKLLCContext* llc)
{
    std::memset(llc->state, 0, sizeof llc->state);
    std::memset(llc->delay, 0, sizeof llc->delay);
    std::memset(llc->weighted, 0, sizeof llc->weighted);
    std::memset(llc->temp, 0, sizeof llc->temp);
    for (int c = 0; c < 2; ++c) {
        llc->pDelay[c] = llc->delay[c];
        llc->pWeighted[c] = llc->weighted[c];
        DirectForm2Filter& pre = llc->filters[2 * c];
        DirectForm2Filter& rlb = llc->filters[2 * c + 1];
        pre.pInput = nullptr;  // the stage input, set per frame
        pre.pState = llc->state[2 * c];
        pre.pOutput = llc->temp;
        rlb.pInput = llc->temp;
        rlb.pState = llc->state[2 * c + 1];
        rlb.pOutput = llc->weighted[c];
        for (DirectForm2Filter* f : {&pre, &rlb}) {
            f->nOrder = 2;
            f->nBlockSize = kN;
            InitDirectForm2Filter(f);
        }
    }
    // Coefficients may not be configured yet; keep them valid.
    if (llc->filters[0].pCoefs == nullptr) {
        // Reached only while filter 0 has no coefficients; a later change of rate or target needs
        // its own SVKLLCConfigure call.
        SVKLLCConfigure(llc);
    }
    // Unity in Q27.
    llc->nGain = 0x8000000;
    llc->nLevel = llc->nSlow = llc->nFast = kInitialLevel;
    llc->nWrite = 0;
    llc->nRead = 2 * kN;
}

void SVKLLCConfigure(SVKLLCContext* llc)
{
    const int32_t t = llc->nTargetSetting;
    int32_t index;
    if (t == 0 || t >= -109) {
        llc->nTarget = -110;
        index = 32;
    } else if (t < -270) {
        llc->nTarget = -270;
        index = 0;
    } else {
        llc->nTarget = t;
        // Truncates to the lower 0.5 dB entry: -163 gives 107 * 2 / 10 = 21, the -16.5 dB row,
        // while nTarget stays at -163.
        index = ((t + 270) * 2) / 10;
    }
    const int32_t* entry = FixedLevelTable[index];
    llc->nMinGain2 = entry[0];
    llc->nMaxGain2 = entry[1];
    llc->nTargetPower = entry[2];
    llc->nPeakLimit = entry[3] < 0x10000000 ? entry[3] : 0x10000000;
    const bool is44 = llc->nSampleRate == 44100;
    const int32_t* pre = is44 ? kPreFilt44100 : kPreFilt48000;
    const int32_t* rlb = is44 ? kRLB44100 : kRLB48000;
    for (int c = 0; c < 2; ++c) {
        llc->filters[2 * c].pCoefs = pre;
        llc->filters[2 * c + 1].pCoefs = rlb;
    }
    const int32_t* r = is44 ? kRate44100 : kRate48000;
    llc->a1 = r[0];
    llc->a2 = r[1];
    llc->a3 = r[2];
    llc->b1 = r[3];
    llc->b2 = r[4];
    llc->b3 = r[5];
    llc->s = r[6];
}

void SVKLLCDeinitialize(SVKLLCContext* llc)
{
    for (DirectForm2Filter& f : llc->filters) {
        ExitDirectForm2Filter(&f);
    }
}

void SVKLLCProcess(SVKLLCContext* llc, int32_t* const* in, int32_t* const* out)
{
    if (SVKBiquadLanesOverlap()) {
        // Both channels' two weighting sections side by side; the scratch
        // between them is then not needed.
        const DirectForm2Filter* f = llc->filters;
        const SVKBiquadLane lanes[4] = {{f[0].pCoefs, f[0].pState},
                                        {f[2].pCoefs, f[2].pState},
                                        {f[1].pCoefs, f[1].pState},
                                        {f[3].pCoefs, f[3].pState}};
        SVKBiquadCascadeStereo(in[0], in[1], f[1].pOutput, f[3].pOutput, f[0].nBlockSize, lanes, 4, uint64_t{1} << 27);
    } else {
        for (int c = 0; c < 2; ++c) {
            llc->filters[2 * c].pInput = in[c];
            DirectFormIISecondOrderFilter_HighPrecision(&llc->filters[2 * c]);
            DirectFormIISecondOrderFilter_HighPrecision(&llc->filters[2 * c + 1]);
        }
    }
    const int32_t pw = LoudnessMeasure(llc->pWeighted);
    const int32_t pu = LoudnessMeasure(in);
    // Falls back to the unweighted power when weighting removes more than 7/8 of it, so strong
    // content the filters suppress still counts: pu = 800 and pw = 90 give p = 800.
    const int64_t p = (pw < (pu >> 3) && pu > 83) ? pu : pw;

    // The new frame goes into the slot at nRead, while the peak comes from the slot at nWrite, the
    // one played in this call.
    const int32_t peak = LLCMax(in, llc->pDelay[0] + llc->nRead, llc->pDelay[1] + llc->nRead,
                                llc->pDelay[0] + llc->nWrite, llc->pDelay[1] + llc->nWrite);
    // When the frame about to be played peaks at or below this, 50 dB under 2^23, the level is
    // held, so pauses do not pull the gain up.
    if (peak > 26527) {
        const int64_t level = llc->nLevel;
        // level / p in Q27. The fixed value is above 1.0 and skips both rising-level branches.
        const int64_t ratio = p > level ? (level << 27) / p : 0x30000000;
        int64_t a, b;
        const int64_t a1 = llc->a1, a2 = llc->a2, a3 = llc->a3, b1 = llc->b1, b2 = llc->b2, b3 = llc->b3;
        // The peak at the current gain, in Q28, would pass the limit, so the fastest rates apply
        // whatever the ratio.
        if (llc->nPeakLimit < ((static_cast<int64_t>(peak) * llc->nGain) >> 22)) {
            a = a3;
            b = b3;
        } else if (ratio <= 0x6666667) {
            // w is 1 - 1.25 * ratio: 0 at a ratio of 0.8 and 1 at 0. For p = 2 * level it is
            // 0.375, three eighths of the way from a2 to a3.
            const int64_t w = static_cast<int32_t>(0x8000000 - ((ratio * 0x14000000) >> 28));
            a = std::max<int64_t>(static_cast<int32_t>(a2 - ((w * (a2 - a3)) >> 27)), a3);
            b = std::max<int64_t>(static_cast<int32_t>(b2 - ((w * (b2 - b3)) >> 27)), b3);
        } else if (ratio < 0x8000000) {
            const int64_t w = 0x8000000 - ratio;
            a = std::max<int64_t>(static_cast<int32_t>(a1 - ((w * (a1 - a2)) >> 27)), a2);
            b = std::max<int64_t>(static_cast<int32_t>(b1 - ((w * (b1 - b2)) >> 27)), b2);
        } else if (p < ((level * 1342177) >> 28)) {
            // Taken when p is under level / 200, to follow a steep drop sooner: x is 0 at that
            // bound and 1.0 in Q29 at p = 0. A zero level cannot get here, so the division holds.
            const int64_t x = static_cast<int32_t>(0x20000000 - 100 * static_cast<int32_t>((p << 30) / level));
            a = std::max<int64_t>(static_cast<int32_t>(a1 - ((x * (a1 - a2)) >> 29)), a2);
            b = std::max<int64_t>(static_cast<int32_t>(b1 - ((x * (b1 - b2)) >> 29)), b2);
        } else {
            a = a1;
            b = b1;
        }
        // The shift by 28 instead of 29 doubles the input's weight, so a steady p settles near 2 *
        // p. Hence p > level means more than twice the settled power.
        const int32_t A = static_cast<int32_t>(((a * llc->nSlow) >> 29) + (((0x20000000 - a) * p) >> 28));
        const int32_t B = static_cast<int32_t>(((b * llc->nFast) >> 29) + (((0x20000000 - b) * p) >> 28));
        llc->nSlow = A;
        llc->nFast = B;
        // The louder estimate wins: the fast one catches a rise, the slow one holds the level
        // afterwards.
        llc->nLevel = max32(A, B);
    }

    int64_t g2;
    const int64_t level = llc->nLevel;
    // Here the quotient below would reach 2^31 or have a zero divisor, so the maximum gain is
    // taken directly.
    if (level == 0 || level <= (llc->nTargetPower >> 10)) {
        g2 = llc->nMaxGain2;
    } else {
        // Squared gain in Q25: a target power of 2^24 and a level of 2^20 give 2^25, unity.
        g2 = (static_cast<int64_t>(llc->nTargetPower) << 21) / level;
        g2 = g2 < llc->nMinGain2 ? llc->nMinGain2 : (g2 > llc->nMaxGain2 ? llc->nMaxGain2 : g2);
    }
    const int64_t target = Fixed_Sqrt(static_cast<int32_t>(g2), 25);
    // Shifting by 27 rather than 29 makes the glide settle at 4 * target, which lifts the Q25 root
    // to the Q27 of nGain.
    const int32_t step = static_cast<int32_t>((target * (0x20000000 - static_cast<int64_t>(llc->s))) >> 27);
    llc->nGain = SVKLLC_ApplyGain_asm(llc->pDelay[0] + llc->nWrite, llc->pDelay[1] + llc->nWrite, out[0], out[1],
                                      llc->nGain, llc->s, step);
    const int32_t old = llc->nWrite;
    // The slots rotate 0, 256, 512, and the one just played receives the next input.
    llc->nWrite = old == 0 ? kN : (old == kN ? 2 * kN : 0);
    llc->nRead = old;
}

}  // extern "C"
