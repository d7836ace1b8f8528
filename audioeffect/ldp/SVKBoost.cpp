/*
 * Turns a boost gain and a speaker protection factor into per-band limits and knees, and
 * compresses 64 complex sub-bands per channel in place with them. The update functions only store
 * values; SVKMBandCompressorConfigure derives limits, knees and band layout from the stored gain,
 * factor and sample rate, so it has to run after one of these changes. Processing scales the bands
 * by their limits, measures their power, turns that into one gain per band or band group and
 * multiplies the bands by it. The smoothing rows carry state from call to call.
 */
#include "SVKBoost.h"

#include <algorithm>
#include <cstring>

#include "FixedPointMath.h"
#include "SVKFixedOps.h"
#include "SVKFixedOpsAvx2.h"
#include "SVKFixedOpsNeon.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "svkPppApiRange.h"

using namespace svkfixed;

namespace {

constexpr int kBands = SVK_FBANK_BANDS;

// Band indexes for one rate. b0 and b1 end the two lowest limit and knee regions, n5 and n4 end
// the regions limited to 5.0 and 4.0, and b2 to b5 mark where the gain groups widen; a 0 in b4 or
// b5 means that group size is not used.
struct Layout {
    int32_t rate;
    int32_t b0, b1, n5, n4, b2, b3, b4, b5;
};

// The last row serves every rate not listed.
constexpr Layout kLayouts[] = {
    {8000, 6, 12, 64, 64, 30, 64, 0, 0},   {11025, 4, 9, 52, 64, 22, 57, 64, 0},
    {12000, 4, 8, 48, 64, 20, 52, 64, 0},  {16000, 3, 6, 36, 48, 15, 39, 64, 0},
    {22050, 2, 4, 26, 35, 11, 28, 63, 0},  {24000, 2, 4, 24, 32, 10, 26, 58, 0},
    {32000, 2, 3, 18, 24, 8, 20, 44, 60},  {44100, 1, 2, 13, 17, 5, 14, 32, 43},
    {48000, 1, 2, 12, 16, 5, 13, 29, 40},
};

const Layout& layoutFor(int32_t rate)
{
    for (const Layout& l : kLayouts) {
        if (l.rate == rate) {
            return l;
        }
    }
    // Index 8 is the 48000 row, so a row inserted before it needs this index raised too.
    return kLayouts[8];
}

int32_t min32(int32_t a, int32_t b)
{
    return a < b ? a : b;
}

// setting x 2^27 through single precision, as the target forms it
int32_t q27Setting(int32_t setting)
{
    const float f = static_cast<float>(static_cast<int64_t>(setting) << 27);
    return static_cast<int32_t>(f + 0.5f);
}

// 1.1 - 0.1 x in Q27
int32_t knee(int32_t x)
{
    return static_cast<int32_t>(0x05999998 - ((static_cast<int64_t>(x) * 0x00CCCCCE - 0x199999C0000000) >> 27));
}

// Turns a band power into a gain. The level x is its root in Q24, and 2^48 / x is the reciprocal
// in Q24: x = 1 << 24 gives g = 1 << 24. Powers of 1047 and below share a fixed level of about
// 0.0316, which keeps the divisor off zero and g inside int32.
int32_t groupGain(int32_t p, int32_t k)
{
    int32_t x, g;
    if (p > 1047) {
        x = Fixed_Sqrt(p, 20) << 4;
        g = static_cast<int32_t>((int64_t{1} << 48) / x);
    } else {
        x = 0x8187A;
        g = 0x1F9F4003;
    }
    return ComputeMBandGain(x, g, k);
}

bool fails(const void* value, const svkPppApiRange& range)
{
    return svkPppApiRangeCheck(value, &range) != 0;
}

}  // namespace

extern "C" {

void SVKBoostSetDefaultConfig(svkBoostCfg* cfg, int32_t enable)
{
    cfg->nBoostEnable = enable;
    cfg->nBoostGain = 4;
    cfg->nBoostSpeakerProtectFactor = 1;
}

int32_t SVKBoostGetConfigParam(const svkBoostCfg* cfg, int32_t id, void* value)
{
    switch (id) {
    case SVK_PARAM_BOOST_ENABLE_I32: svkparam::writeI32(value, cfg->nBoostEnable); return 0;
    case SVK_PARAM_BOOST_GAIN_I32: svkparam::writeI32(value, cfg->nBoostGain); return 0;
    case SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32: svkparam::writeI32(value, cfg->nBoostSpeakerProtectFactor); return 0;
    case SVK_PARAM_BOOST_CONFIG: {
        const int32_t words[3] = {cfg->nBoostEnable, cfg->nBoostGain, cfg->nBoostSpeakerProtectFactor};
        std::memcpy(value, words, sizeof words);
        return 0;
    }
    default: return SVK_API_ID_NOT_OWNED;
    }
}

int32_t SVKBoostSetConfigParam(SVKLLCContext* llc, SVKBoostContext* boost, svkBoostCfg* cfg, int32_t id,
                               const void* value)
{
    switch (id) {
    case SVK_PARAM_BOOST_ENABLE_I32: {
        if (fails(value, svkPppApiRange_BST_SVK_PARAM_BOOST_ENABLE_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t v = svkparam::readI32(value);
        if (v == cfg->nBoostEnable) {
            return 0;
        }
        // Old filter history and smoothing are cleared before the stage is switched on, so sound
        // from before it was off does not leak into the first output. Switching off leaves the
        // state alone.
        if (v == 1) {
            SVKLLCInitialize(llc);
            SVKBoostResetFBank(boost);
            SVKMBandCompressorInitialize(boost);
        }
        cfg->nBoostEnable = v;
        return 0;
    }
    case SVK_PARAM_BOOST_GAIN_I32: {
        if (fails(value, svkPppApiRange_BST_SVK_PARAM_BOOST_GAIN_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t v = svkparam::readI32(value);
        if (v != cfg->nBoostGain) {
            cfg->nBoostGain = v;
            SVKBoostUpdateGain(boost, cfg);
            SVKMBandCompressorConfigure(boost);
        }
        return 0;
    }
    case SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32: {
        if (fails(value, svkPppApiRange_BST_SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32)) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t v = svkparam::readI32(value);
        if (v != cfg->nBoostSpeakerProtectFactor) {
            cfg->nBoostSpeakerProtectFactor = v;
            SVKBoostUpdateSpkrOverloadFactor(boost, cfg);
            SVKMBandCompressorConfigure(boost);
        }
        return 0;
    }
    case SVK_PARAM_BOOST_CONFIG: {
        int32_t words[3];
        std::memcpy(words, value, sizeof words);
        const int32_t ids[3] = {SVK_PARAM_BOOST_ENABLE_I32, SVK_PARAM_BOOST_GAIN_I32,
                                SVK_PARAM_BOOST_SPKR_PROTECT_FACTOR_I32};
        int32_t result = 0;
        // The words go through the single-setting cases in turn. A negative result ends the loop
        // while the words before it stay applied, so a gain refused that way leaves the new enable
        // value in force.
        for (int k = 0; k < 3; ++k) {
            result = SVKBoostSetConfigParam(llc, boost, cfg, ids[k], &words[k]);
            if (result < 0) {
                return result;
            }
        }
        return result;
    }
    default: return SVK_API_ID_NOT_OWNED;
    }
}

void SVKBoostUpdateGain(SVKBoostContext* boost, const svkBoostCfg* cfg)
{
    boost->nBoostGain = q27Setting(cfg->nBoostGain);
}

void SVKBoostUpdateSpkrOverloadFactor(SVKBoostContext* boost, const svkBoostCfg* cfg)
{
    boost->nOverloadFactor = q27Setting(cfg->nBoostSpeakerProtectFactor);
}

// Only stores the rate in both contexts; the band layout keeps following the old rate until
// SVKMBandCompressorConfigure runs.
void SVKBoostUpdateSampleRate(SVKBoostContext* boost, SVKLLCContext* llc, const int32_t* rate)
{
    boost->nSampleRate = *rate;
    llc->nSampleRate = *rate;
}

void SVKBoostUpdateNumCh(SVKBoostContext* boost, const CommonCfg* common)
{
    // Serves as the loop count over two-row arrays, so it must not exceed 2.
    boost->nChannels = common->nOutChannels;
}

void SVKBoostResetFBank(SVKBoostContext* boost)
{
    for (int c = 0; c < 2; ++c) {
        // Either filter may be absent. With tail[0] at 0 the next analysis call begins a new cycle
        // of its history buffer.
        if (boost->pAnalysis[c] != nullptr) {
            std::memset(boost->pAnalysis[c]->history, 0, sizeof boost->pAnalysis[c]->history);
            boost->pAnalysis[c]->tail[0] = 0;
        }
        if (boost->pSynthesis[c] != nullptr) {
            std::memset(boost->pSynthesis[c], 0, sizeof *boost->pSynthesis[c]);
        }
    }
}

void SVKMBandCompressorInitialize(SVKBoostContext* boost)
{
    std::memset(boost->smoothing, 0, sizeof boost->smoothing);
}

void SVKMBandCompressorDeinitialize(SVKBoostContext*) {}

void SVKMBandCompressorConfigure(SVKBoostContext* boost)
{
    const int64_t e = ((static_cast<int64_t>(boost->nBoostGain) * 114085072) >> 27) + 0x0C000000;
    const int32_t E = static_cast<int32_t>(e);
    boost->nEffectiveBoost = E;
    const Layout& l = layoutFor(boost->nSampleRate);
    const int32_t layout[6] = {l.b0, l.b1, l.b2, l.b3, l.b4, l.b5};
    std::memcpy(boost->bands, layout, sizeof layout);
    int32_t f = boost->nOverloadFactor;
    // Holding f to 1.0 .. 5.0 keeps the divisions below from raising a limit or dividing by zero.
    f = f < 0x08000000 ? 0x08000000 : (f > 0x28000000 ? 0x28000000 : f);
    int32_t l1, l2;
    // Below an effective boost of 4.0 the protection factor plays no part; from there on it
    // divides the low-band limits, with l1 starting from half of E.
    if (E < 0x20000000) {
        l1 = min32(E, 0x10000000);
        l2 = E;
    } else {
        l1 = static_cast<int32_t>(std::min<int64_t>(((static_cast<int64_t>(E) >> 1) << 27) / f, 0x18000000));
        l2 = static_cast<int32_t>(std::min<int64_t>((static_cast<int64_t>(E) << 27) / f, 0x28000000));
    }
    for (int i = 0; i < kBands; ++i) {
        int32_t limit = i < l.b0 ? l1 : i < l.b1 ? l2 : i < l.n5 ? 0x28000000 : i < l.n4 ? 0x20000000 : 0x18000000;
        boost->limits[i] = min32(limit, E);
    }
    if (E <= 0x38000000) {
        boost->nTopKnee = knee(E);
    } else {
        // Past 7.0 the knee falls by 0.067 per unit instead of 0.1, starting from the 0.4 that
        // knee() gives at 7.0, so the curve has no jump; E = 9.0 gives 0.266.
        boost->nTopKnee =
            static_cast<int32_t>(0x03333334 - ((static_cast<int64_t>(E) * 0x0089374C - 0x1E0418A0000000) >> 27));
    }
    boost->nLowKnee = knee(l1);
    boost->nLowMidKnee = knee(l2);
}

// Soft saturation: a level inside the knee h passes unchanged, and the excess d is bent to d * a /
// (d + a) with a = 1 - h, so the output level approaches 1.0. Multiplying by the reciprocal g
// turns that level into a gain. With h = 0.5 and x = 1.0, d and a are 0.5, q is 0.25, and both
// level and gain come to 0.75.
int32_t ComputeMBandGain(int32_t x, int32_t g, int32_t k)
{
    const int32_t h = k >> 3;
    const int32_t c = x < -h ? -h : (x > h ? h : x);
    const int64_t d = static_cast<int64_t>(x) - c;
    const int64_t a = 0x1000000 - static_cast<int64_t>(h);
    int64_t den = d + a;
    // A knee of exactly 1.0 makes a zero, and a level within it makes d zero too; the small
    // divisor of about 0.001 keeps the division defined.
    if (den == 0) {
        den = 16777;
    }
    const int64_t q = (static_cast<int64_t>(static_cast<int32_t>((d * a) >> 24)) * (int64_t{1} << 24)) / den;
    return static_cast<int32_t>((static_cast<int64_t>(static_cast<int32_t>(c + q)) * g) >> 24);
}

// Powers of over-full-scale bands would wrap to negative sums and read as
// silence, leaving the loudest bands uncompressed; the sums saturate.
#ifdef SVK_FIXED_AVX2
namespace {

// Four bands' limit words, each twice, for their interleaved parts.
__attribute__((target("avx2"))) inline __m256i twice4(const int32_t* w)
{
    const __m256i four = _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(w)));
    return _mm256_permutevar8x32_epi32(four, _mm256_setr_epi32(0, 0, 1, 1, 2, 2, 3, 3));
}

// The limit and the band powers of Loop1 for one channel, eight bands a
// step. Both squares are below 2^31, so their sum is exact in an unsigned
// word, and twice it passes 2^31 - 1 exactly when the sum reaches 2^30.
__attribute__((target("avx2"))) void limitAndPowerAvx2(int32_t* x, const int32_t* limits, int32_t* t)
{
    for (int i = 0; i < kBands; i += 8) {
        const __m256i a = _mm256_slli_epi32(mulHigh31x8(load8(x + 2 * i), twice4(limits + i)), 8);
        const __m256i b = _mm256_slli_epi32(mulHigh31x8(load8(x + 2 * i + 8), twice4(limits + i + 4)), 8);
        store8(x + 2 * i, a);
        store8(x + 2 * i + 8, b);
        // pairs summed: bands i, i+1, i+4, i+5, i+2, i+3, i+6, i+7
        const __m256i sum = _mm256_hadd_epi32(mulHigh31x8(a, a), mulHigh31x8(b, b));
        // AVX2 has no unsigned compare, so max(sum, 2^30) == sum tests sum >= 2^30; a signed
        // compare would misread sums of 2^31 and more.
        const __m256i big = _mm256_cmpeq_epi32(_mm256_max_epu32(sum, _mm256_set1_epi32(1 << 30)), sum);
        const __m256i power = _mm256_blendv_epi8(_mm256_slli_epi32(sum, 1), _mm256_set1_epi32(INT32_MAX), big);
        store8(t + i, _mm256_permutevar8x32_epi32(power, _mm256_setr_epi32(0, 1, 4, 5, 2, 3, 6, 7)));
    }
}

__attribute__((target("avx2"))) void applyGainsAvx2(int32_t* x, const int32_t* gains)
{
    for (int i = 0; i < kBands; i += 4) {
        store8(x + 2 * i, _mm256_slli_epi32(mulHigh31x8(load8(x + 2 * i), twice4(gains + i)), 2));
    }
}

}  // namespace
#elif defined(SVK_FIXED_NEON)
namespace {

// Four bands' words, each twice, for their interleaved parts.
inline int32x4x2_t twice4(const int32_t* w)
{
    const int32x4_t four = vld1q_s32(w);
    return vzipq_s32(four, four);
}

// Loop1's limit and band powers, four bands a step: the squares' pairwise
// sum widens to 64 bits, so doubling it and the saturating narrow give the
// plain road's saturated sum.
void limitAndPowerNeon(int32_t* x, const int32_t* limits, int32_t* t)
{
    for (int i = 0; i < kBands; i += 4) {
        const int32x4x2_t l = twice4(limits + i);
        const int32x4_t a = vshlq_n_s32(mulHigh31x4(vld1q_s32(x + 2 * i), l.val[0]), 8);
        const int32x4_t b = vshlq_n_s32(mulHigh31x4(vld1q_s32(x + 2 * i + 4), l.val[1]), 8);
        vst1q_s32(x + 2 * i, a);
        vst1q_s32(x + 2 * i + 4, b);
        const int64x2_t pa = vshlq_n_s64(vpaddlq_s32(mulHigh31x4(a, a)), 1);
        const int64x2_t pb = vshlq_n_s64(vpaddlq_s32(mulHigh31x4(b, b)), 1);
        vst1q_s32(t + i, vcombine_s32(vqmovn_s64(pa), vqmovn_s64(pb)));
    }
}

void applyGainsNeon(int32_t* x, const int32_t* gains)
{
    for (int i = 0; i < kBands; i += 4) {
        const int32x4x2_t g = twice4(gains + i);
        vst1q_s32(x + 2 * i, vshlq_n_s32(mulHigh31x4(vld1q_s32(x + 2 * i), g.val[0]), 2));
        vst1q_s32(x + 2 * i + 4, vshlq_n_s32(mulHigh31x4(vld1q_s32(x + 2 * i + 4), g.val[1]), 2));
    }
}

}  // namespace
#endif

// Scales each channel's bands by their limits in place, then forms a power per band that includes
// its neighbours. power_out takes the louder channel, so both channels later get the same gains.
void SVKMBandCompressor_Loop1(int32_t* const* subbands, const int32_t* limits, int32_t (*smoothing)[SVK_FBANK_BANDS],
                              int32_t channels, int32_t* power_out)
{
    for (int32_t c = 0; c < channels; ++c) {
        int32_t* x = subbands[c];
        int32_t t[kBands];
#ifdef SVK_FIXED_AVX2
        const bool wide = haveAvx2();
        if (wide) {
            limitAndPowerAvx2(x, limits, t);
        }
#elif defined(SVK_FIXED_NEON)
        const bool wide = true;
        limitAndPowerNeon(x, limits, t);
#else
        const bool wide = false;
#endif
        // Runs when no vector road has filled x and t; running both would apply the limits twice.
        for (int i = 0; !wide && i < kBands; ++i) {
            const int32_t re = wrapShl(mulHigh31(x[2 * i], limits[i]), 8);
            const int32_t im = wrapShl(mulHigh31(x[2 * i + 1], limits[i]), 8);
            x[2 * i] = re;
            x[2 * i + 1] = im;
            t[i] = sat32(2 * static_cast<int64_t>(mulHigh31(re, re)) + 2 * static_cast<int64_t>(mulHigh31(im, im)));
        }
        int32_t* s = smoothing[c];
        // Band 0 is averaged over time: each call halves the old value, and a steady input settles
        // near t[0] + t[1]. The other bands are rebuilt from the current neighbours and keep
        // nothing.
        s[0] = sat32(static_cast<int64_t>(t[0] >> 1) + (t[1] >> 1) + (s[0] >> 1));
        for (int i = 1; i < kBands - 1; ++i) {
            s[i] = sat32(static_cast<int64_t>(t[i - 1]) + t[i] + t[i + 1]);
        }
        s[kBands - 1] = sat32(static_cast<int64_t>(t[kBands - 2]) + t[kBands - 1]);
    }
    for (int i = 0; i < kBands; ++i) {
        // Both rows are read even for one channel, so the unused row has to hold zeros, as
        // SVKMBandCompressorInitialize leaves it.
        power_out[i] = smoothing[0][i] > smoothing[1][i] ? smoothing[0][i] : smoothing[1][i];
    }
}

void SVKMBandCompressor_Loop2(int32_t* const* subbands, const int32_t* gains, int32_t channels)
{
    for (int32_t c = 0; c < channels; ++c) {
        int32_t* x = subbands[c];
#ifdef SVK_FIXED_AVX2
        if (haveAvx2()) {
            applyGainsAvx2(x, gains);
            continue;
        }
#elif defined(SVK_FIXED_NEON)
        applyGainsNeon(x, gains);
        continue;
#endif
        for (int i = 0; i < kBands; ++i) {
            x[2 * i] = wrapShl(mulHigh31(x[2 * i], gains[i]), 2);
            x[2 * i + 1] = wrapShl(mulHigh31(x[2 * i + 1], gains[i]), 2);
        }
    }
}

void SVKMBandCompressorProcess(SVKBoostContext* boost, int32_t* const* subbands)
{
    // Zero gain leaves the sub-bands as they came, without limits or compression.
    if (boost->nBoostGain == 0) {
        return;
    }
    int32_t power[kBands];
    SVKMBandCompressor_Loop1(subbands, boost->limits, boost->smoothing, boost->nChannels, power);
    int32_t gains[kBands];
    const int32_t* b = boost->bands;
    int i = 0;
    for (; i < b[2]; ++i) {
        const int32_t k = i < b[0] ? boost->nLowKnee : i < b[1] ? boost->nLowMidKnee : boost->nTopKnee;
        gains[i] = groupGain(power[i], k);
    }
    // Bands below b[2] have a gain of their own; from there on a group shares the gain of its
    // loudest band.
    auto group = [&](int width) {
        int32_t p = power[i];
        for (int j = 1; j < width; ++j) {
            p = power[i + j] > p ? power[i + j] : p;
        }
        const int32_t g = groupGain(p, boost->nTopKnee);
        for (int j = 0; j < width; ++j) {
            gains[i + j] = g;
        }
        i += width;
    };
    // At 48000 the layout 1, 2, 5, 13, 29, 40 gives single bands 0 to 4, pairs up to 12, fours up
    // to 28, one group of ten from 29 to 38 and a last group of 25. The offsets 1, 3 and 9 stop a
    // group from running past its end index.
    while (i < b[3] - 1) {
        group(2);
    }
    while (i < b[4] - 3) {
        group(4);
    }
    while (i < b[5] - 9) {
        group(10);
    }
    // At 8000 the pairs already reach 64, so nothing is left for this group.
    if (i <= kBands - 1) {
        group(kBands - i);
    }
    SVKMBandCompressor_Loop2(subbands, gains, boost->nChannels);
}

}  // extern "C"
