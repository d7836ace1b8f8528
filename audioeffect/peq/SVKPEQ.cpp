/*
 * Runs audio through a cascade of fixed-point biquads per channel, with a gain before and after.
 * Parameters arrive by id and are stored per rate, channel and band; designBand turns them into
 * Q28 coefficients in a table of the same shape, from which processing reads the row for the
 * current sample rate. Filter history is kept per channel and band only, so a change of rate or
 * channel layout clears it. Initialize has to come first on a block, as it builds the defaults and
 * the first coefficients. Samples travel as 24 bits in 32, leaving 8 bits of headroom.
 */
#include "SVKPEQ.h"

#include <climits>
#include <cmath>
#include <cstring>

#include "SVKBiquadLanes.h"
#include "SVKPCMUtility.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "SVKStageApi.h"
#include "VectorOps.h"
#include "svkPppApiRange.h"

namespace {

using namespace svkparam;

const char kDescription[] = "SVK Parametric EQ 32bit fixed-point CORTEX-A8";
const char kVersion[] =
    "2.01.18 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n  Checksum 4db40880bf64942af4fcaaed9408ae6b";

// Q23 carries the linear gains and Q28 the biquad coefficients. Q28 in an int32 spans -8 to just
// under 8: room for a1, which stays within 2 in size in a stable filter, and for the larger b
// terms of a boosting band.
constexpr int32_t kQ23One = 0x800000;
constexpr int32_t kQ28One = 0x10000000;
constexpr int32_t kTableBands = SVK_PEQ_RATES * SVK_PEQ_MAX_CHANNELS * SVK_PEQ_MAX_BANDS;

SVKPEQContext* ctx(void* instance)
{
    return static_cast<SVKPEQContext*>(instance);
}

// float to int32 with truncation toward zero and saturation; NaN (a shelf
// slope too steep for its gain leaves the square root without a real
// value) becomes 0.
int32_t saturateToI32(float v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // 2^31 is exact in float while INT32_MAX is not, so the test is written against 2^31. A
    // coefficient of 8.0 scales to exactly that and is stored as INT32_MAX.
    if (v >= 2147483648.0f) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0f) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

int32_t q28FromFloat(float x)
{
    return saturateToI32(0.5f + x * 268435456.0f);
}

// The inverse of q28FromFloat up to float precision, used when coefficients are read back; the
// filters work on the integers.
float floatFromQ28(int32_t c)
{
    return static_cast<float>(c) * 3.7252903e-9f;
}

// 10^(gain / 20) in Q23, gain in 0.001 dB.
int32_t linearGain(int32_t gain)
{
    // 5e-5 is 1/1000 for the unit times 1/20 from the decibel formula. A gain of 20000 gives
    // exponent 1, factor 10 and a result of about 83886080; a gain of 0 gives 8388608, which is
    // 1.0.
    const float exponent = static_cast<float>(gain) * 5e-5f;
    const float factor = static_cast<float>(std::pow(10.0, static_cast<double>(exponent)));
    return saturateToI32(0.5f + factor * 8388608.0f);
}

int32_t saturate32(int64_t v)
{
    return v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
}

// Gains and bands that together lift a full-scale input past 2^31 (about
// +48 dB, all inside the parameter ranges) hold the samples at the int32
// range: kept to 32 bits they would wrap and change sign.
void applyGain(int32_t* x, int32_t n, int32_t gain)
{
    for (int32_t i = 0; i < n; ++i) {
        // The product of two int32 values fits int64, so nothing is lost before the shift. With 20
        // dB of gain a sample of 4194304, half of 24-bit full scale, becomes 41943040: past 24
        // bits but well inside int32, so a later cut can bring it back down.
        x[i] = saturate32((static_cast<int64_t>(x[i]) * gain) >> 23);
    }
}

// The nested use: two internal channels filtered in place, where the
// copies in and out change nothing.
bool inPlaceStereo(const SVKPEQContext* p, void* const* in, int32_t in_stride, int32_t in_format, void* const* out,
                   int32_t out_stride, int32_t out_format)
{
    // nChannels is tested first so that in[1] and out[1] are read only when there are two
    // channels. The last condition keeps out two channels on one buffer, which have to be filtered
    // one after the other.
    return p->nChannels == 2 && in_stride == 1 && out_stride == 1 && in_format == SVK_PCM_FORMAT_I24_IN_32 &&
           out_format == SVK_PCM_FORMAT_I24_IN_32 && in[0] != nullptr && in[1] != nullptr && in[0] == out[0] &&
           in[1] == out[1] && in[0] != in[1];
}

// Both channels at once and the bands four by four, so that eight
// recursions overlap; each channel's samples meet the same operations in the same order
// as on the one-channel road.
void processStereoInPlace(SVKPEQContext* p, int32_t r, int32_t* left, int32_t* right, int32_t frames)
{
    // This road works directly on the caller's buffers for the whole call, without p->work and its
    // blocks, so an empty or negative count is turned away before the lane kernels run.
    if (frames <= 0) {
        return;
    }
    int32_t* ch[2] = {left, right};
    if (p->nPreGain != 0) {
        for (int32_t* x : ch) {
            applyGain(x, frames, p->nPreGainLinear);
        }
    }
    if (p->nEnable == 1) {
        int32_t b = 0;
        // Groups of four, then two, then one: 7 bands run as 4 + 2 + 1, and 12 as three groups of
        // four. Band order has to be kept because each band's output is saturated before it feeds
        // the next, so a reordered cascade could give other samples.
        for (; b + 3 < p->nBands; b += 4) {
            SVKBiquadLane lanes[8];
            for (int k = 0; k < 8; ++k) {
                // Lanes alternate left and right while the band moves on every second lane: k = 5
                // is the right channel of band b + 2. Each lane holds pointers into p->coefs and
                // p->state, the same arrays the one-channel road uses.
                lanes[k] = {p->coefs[r][k % 2][b + k / 2], p->state[k % 2][b + k / 2]};
            }
            SVKBiquadCascadeStereo4Sat(left, right, left, right, frames, lanes, 3, 0);
        }
        for (; b + 1 < p->nBands; b += 2) {
            const SVKBiquadLane lanes[4] = {{p->coefs[r][0][b], p->state[0][b]},
                                            {p->coefs[r][1][b], p->state[1][b]},
                                            {p->coefs[r][0][b + 1], p->state[0][b + 1]},
                                            {p->coefs[r][1][b + 1], p->state[1][b + 1]}};
            SVKBiquadCascadeStereoSat(left, right, left, right, frames, lanes, 3, 0);
        }
        if (b < p->nBands) {
            const SVKBiquadLane lanes[2] = {{p->coefs[r][0][b], p->state[0][b]}, {p->coefs[r][1][b], p->state[1][b]}};
            SVKBiquadPairSat(left, right, left, right, frames, lanes, 3, 0);
        }
    }
    if (p->nPostGain != 0) {
        for (int32_t* x : ch) {
            applyGain(x, frames, p->nPostGainLinear);
        }
    }
}

void clearState(SVKPEQContext* p)
{
    // Only the past inputs and outputs go, so the next sample starts from silence; coefficients
    // and parameters stay.
    std::memset(p->state, 0, sizeof p->state);
}

// The cookbook peaking and shelving biquads, normalised by a0, in single
// precision with the transcendental functions in double.
void designCoefs(int32_t type, int32_t qValue, int32_t f, int32_t g, int32_t rateIndex, int32_t out[5])
{
    // Five zero coefficients make a band that outputs 0 for every input.
    if (type < SVK_PEQ_PEAKING || type > SVK_PEQ_HIGH_SHELF) {
        std::memset(out, 0, sizeof(int32_t) * SVK_PEQ_COEFS);
        return;
    }
    // A band at or above half the rate has no frequencies of its own here,
    // and its cookbook design puts the poles on or outside the unit circle:
    // a tuning written for every rate would turn a 10 kHz band at 8000 Hz
    // into an oscillator. Such a band passes the signal unchanged.
    if (2 * static_cast<int64_t>(f) >= 1000 * static_cast<int64_t>(SVKPEQSampleRateTable[rateIndex])) {
        // f is in 0.001 Hz, so for that 10 kHz band the test compares 2 * 10000000 with 1000 *
        // 8000. With b0 at 1.0 and the rest 0 the filter multiplies by 2^28 and shifts right by
        // 28, which returns x.
        std::memset(out, 0, sizeof(int32_t) * SVK_PEQ_COEFS);
        out[0] = kQ28One;
        return;
    }
    // A is the square root of the linear gain, since 2.5e-5 is 1/1000 times 1/40: 12000, or 12 dB,
    // gives about 1.995. The peaking form multiplies by A in the numerator and divides by it in
    // the denominator, so the gain at the centre is A * A, about 3.98.
    const float A = static_cast<float>(std::pow(10.0, static_cast<double>(static_cast<float>(g) * 2.5e-5f)));
    // Q is in thousandths, 1000 meaning 1.0, and both designs divide by it. The setters refuse
    // values below SVK_PEQ_MIN_Q before they get this far.
    const float q = static_cast<float>(qValue) * 0.001f;
    const float fs = static_cast<float>(SVKPEQSampleRateTable[rateIndex]);
    // The constant is 2 pi / 1000, which also removes the 0.001 Hz unit: 1000000, or 1 kHz, at a
    // rate of 48000 gives about 0.1309 radians per sample.
    const float w = (static_cast<float>(f) * 0.006283186f) / fs;
    const float sn = static_cast<float>(std::sin(static_cast<double>(w)));
    const float cs = static_cast<float>(std::cos(static_cast<double>(w)));
    float b0, b1, b2, a1, a2;
    if (type == SVK_PEQ_PEAKING) {
        const float alpha = sn / (2.0f * q);
        // k is 1 / a0. Multiplying it into each term makes a0 equal to 1, so a0 needs no slot in
        // the table and the filter needs no division.
        const float k = 1.0f / (alpha / A + 1.0f);
        b0 = (1.0f + alpha * A) * k;
        b1 = -2.0f * cs * k;
        // Numerator and denominator share their middle term. At 0 dB A is 1, b2 then equals a2 as
        // well, and the band is flat.
        a1 = b1;
        b2 = (1.0f - alpha * A) * k;
        a2 = (1.0f - alpha / A) * k;
    } else {
        const float sqrtA = static_cast<float>(std::sqrt(static_cast<double>(A)));
        // Shelves use q as the cookbook's shelf slope. At q = 1 the first term vanishes and slope
        // is 2 whatever the gain. A larger q can turn it negative: A = 2 and q = 10 give 2.5 *
        // -0.9 + 2 = -0.25. The NaN from its square root spreads through k to the five
        // coefficients, which are then stored as 0.
        const float slope = (A + 1.0f / A) * (1.0f / q - 1.0f) + 2.0f;
        const float alpha = sn * 0.5f * static_cast<float>(std::sqrt(static_cast<double>(slope)));
        const float beta = 2.0f * sqrtA * alpha;
        const float ap = A + 1.0f, am = A - 1.0f;
        if (type == SVK_PEQ_LOW_SHELF) {
            const float k = 1.0f / (ap + am * cs + beta);
            b0 = A * (ap - am * cs + beta) * k;
            b1 = 2.0f * A * (am - ap * cs) * k;
            b2 = A * (ap - am * cs - beta) * k;
            a1 = -2.0f * (am + ap * cs) * k;
            a2 = (ap + am * cs - beta) * k;
        } else {
            // The high shelf is the low shelf with the sign of each cosine term flipped, and the
            // signs of b1 and a1 flipped as well.
            const float k = 1.0f / (ap - am * cs + beta);
            b0 = A * (ap + am * cs + beta) * k;
            b1 = -2.0f * A * (am + ap * cs) * k;
            b2 = A * (ap + am * cs - beta) * k;
            a1 = 2.0f * (am - ap * cs) * k;
            a2 = (ap - am * cs - beta) * k;
        }
    }
    // The order b0, b1, b2, a1, a2 is what SVKBiquadFilter_I32 loads and what the coefficient ids
    // exchange with callers. a1 and a2 keep their denominator signs, since the filter subtracts
    // them.
    out[0] = q28FromFloat(b0);
    out[1] = q28FromFloat(b1);
    out[2] = q28FromFloat(b2);
    out[3] = q28FromFloat(a1);
    out[4] = q28FromFloat(a2);
}

// Designs one band for one rate and channel, or copies the previous design when its inputs were
// identical. The cache holds a single entry, which pays off because callers walk the channels in
// the innermost loop: one setting for every channel costs the sines and powers once per rate.
void designBand(SVKPEQContext* p, int32_t r, int32_t c, int32_t b)
{
    SVKPEQBandParam& band = p->params[r][c][b];
    int32_t* coefs = p->coefs[r][c][b];
    band.nChanged = 0;
    SVKPEQDesignCache& cache = p->cache;
    // The rate index is part of the key because the same band has different coefficients at each
    // rate.
    if (cache.nValid && cache.nType == band.nType && cache.nQ == band.nQ && cache.nF == band.nF &&
        cache.nG == band.nG && cache.nRateIndex == r) {
        std::memcpy(coefs, cache.coefs, sizeof cache.coefs);
        return;
    }
    designCoefs(band.nType, band.nQ, band.nF, band.nG, r, coefs);
    if (p->nAutoClear) {
        std::memset(p->state[c][b], 0, sizeof p->state[c][b]);
    }
    std::memcpy(cache.coefs, coefs, sizeof cache.coefs);
    cache.nType = band.nType;
    cache.nQ = band.nQ;
    cache.nF = band.nF;
    cache.nG = band.nG;
    cache.nRateIndex = r;
    cache.nValid = 1;
}

void updateCoefs(SVKPEQContext* p)
{
    for (int32_t b = 0; b < SVK_PEQ_MAX_BANDS; ++b) {
        for (int32_t r = 0; r < SVK_PEQ_RATES; ++r) {
            for (int32_t c = 0; c < SVK_PEQ_MAX_CHANNELS; ++c) {
                // Bands without the mark keep their coefficients, so the cost of an update follows
                // the number of edits and not the size of the table.
                if (p->params[r][c][b].nChanged) {
                    designBand(p, r, c, b);
                }
            }
        }
    }
}

// Puts the parameters in a known state, both for a new instance and for SVK_PARAM_RESET: EQ off,
// unity gains, 48000 Hz, stereo, and edits addressed to band 0 of every rate and channel.
void setDefaultConfig(SVKPEQContext* p)
{
    p->nEnable = 0;
    p->nPreGain = 0;
    p->nPostGain = 0;
    p->nBands = SVK_PEQ_MAX_BANDS;
    p->nChannels = 2;
    p->llChannelMask = 0x6;
    p->nSampleRate = 48000;
    p->nAccessSampleRate = -1;
    p->nAccessChannel = -1;
    p->nAccessBand = 0;
    p->nAutoUpdate = 1;
    p->nAutoClear = 1;
    p->nMinFrameSize = 1;
    // First and end are half-open ranges, here covering the full table to match the -1 in the two
    // access fields. Both forms have to change together: loops use the ranges, while reads return
    // the access fields.
    p->nFirstRate = 0;
    p->nEndRate = SVK_PEQ_RATES;
    p->nFirstChannel = 0;
    p->nEndChannel = SVK_PEQ_MAX_CHANNELS;
    // 1.0 in Q23 agrees with the 0 in nPreGain and nPostGain; processing tests those and skips the
    // multiplication when they are 0.
    p->nPreGainLinear = kQ23One;
    p->nPostGainLinear = kQ23One;
    for (auto& rate : p->params) {
        for (auto& channel : rate) {
            for (int32_t b = 0; b < SVK_PEQ_MAX_BANDS; ++b) {
                SVKPEQBandParam& band = channel[b];
                // The mark is what makes the updateCoefs call at the end design this band, so it
                // has to be set before that call.
                band.nChanged = 1;
                band.nType = b == 0 ? SVK_PEQ_LOW_SHELF : (b == SVK_PEQ_MAX_BANDS - 1 ? SVK_PEQ_HIGH_SHELF : SVK_PEQ_PEAKING);
                band.nQ = 1000;
                // The default table is in Hz and the parameter in 0.001 Hz: 80 becomes 80000.
                band.nF = SVKPEQDefaultBandFrequencies[b] * 1000;
                band.nG = 0;
            }
        }
    }
    updateCoefs(p);
}

// Stores one field of the access band of every accessed rate and channel.
void setFilterParam(SVKPEQContext* p, int32_t field, int32_t value)
{
    const int32_t b = p->nAccessBand;
    for (int32_t r = p->nFirstRate; r < p->nEndRate; ++r) {
        for (int32_t c = p->nFirstChannel; c < p->nEndChannel; ++c) {
            SVKPEQBandParam& band = p->params[r][c][b];
            // With automatic updating off the mark stays, and the coefficients keep their old
            // values until a later updateCoefs. That lets a caller change type, Q, frequency and
            // gain of a band and pay for one design instead of four.
            band.nChanged = 1;
            int32_t* fields[4] = {&band.nType, &band.nQ, &band.nF, &band.nG};
            *fields[field] = value;
            if (p->nAutoUpdate) {
                designBand(p, r, c, b);
            }
        }
    }
}

int32_t checked(const void* value, const svkPppApiRange& range)
{
    return svkPppApiRangeCheck(value, &range);
}

int32_t setSampleRate(SVKPEQContext* p, const void* value, const svkPppApiRange& range)
{
    if (checked(value, range) != 0) {
        return SVK_API_ERR_BAD_ARG;
    }
    const int32_t rate = readI32(value);
    // Input and output rate ids both land here, since the EQ runs at a single rate. Setting the
    // present rate again keeps the history, so running audio is not disturbed.
    if (rate != p->nSampleRate) {
        clearState(p);
        p->nSampleRate = rate;
        clearState(p);
    }
    return SVK_API_SUCCESS;
}

int32_t setChannels(SVKPEQContext* p, const void* value, const svkPppApiRange& range)
{
    if (checked(value, range) != 0) {
        return SVK_API_ERR_BAD_ARG;
    }
    const int32_t n = readI32(value);
    if (n != p->nChannels) {
        p->nChannels = n;
        // The mask follows the count: 1 gives 0x1 and 2 gives the default 0x6. setChannelMask
        // derives the count from the mask instead, so both fields are updated whichever id is
        // used.
        p->llChannelMask = n == 1 ? 0x1 : 0x6;
        clearState(p);
    }
    return SVK_API_SUCCESS;
}

int32_t setChannelMask(SVKPEQContext* p, const void* value, const svkPppApiRange& range)
{
    if (checked(value, range) != 0) {
        return SVK_API_ERR_BAD_ARG;
    }
    const int64_t mask = readI64(value);
    if (mask != p->llChannelMask) {
        p->llChannelMask = mask;
        p->nChannels = svkStageChannelsForMask(mask);
        clearState(p);
    }
    return SVK_API_SUCCESS;
}

// Keeps the gain twice: the value as set, for reading back and for the test against 0, and its Q23
// factor for the samples. A refused value changes neither.
int32_t setGain(const void* value, const svkPppApiRange& range, int32_t* stored, int32_t* linear)
{
    if (checked(value, range) != 0) {
        return SVK_API_ERR_BAD_ARG;
    }
    *stored = readI32(value);
    *linear = linearGain(*stored);
    return SVK_API_SUCCESS;
}

int32_t setFilterTable(SVKPEQContext* p, const void* value)
{
    // The caller's block holds kTableBands rows of type, Q, frequency and gain, ordered by rate,
    // then channel, then band. Copying it first means value needs no int32 alignment.
    int32_t table[kTableBands][4];
    std::memcpy(table, value, sizeof table);
    // One unusable Q refuses the whole table, so nothing half-loaded stays.
    for (const auto& band : table) {
        if (band[1] < SVK_PEQ_MIN_Q) {
            return SVK_API_ERR_BAD_ARG;
        }
    }
    SVKPEQBandParam* params = &p->params[0][0][0];
    for (int32_t i = 0; i < kTableBands; ++i) {
        params[i].nType = table[i][0];
        params[i].nQ = table[i][1];
        params[i].nF = table[i][2];
        params[i].nG = table[i][3];
        params[i].nChanged = 1;
    }
    // The new table is designed at once, whatever nAutoUpdate says.
    updateCoefs(p);
    return SVK_API_SUCCESS;
}

// Loads ready-made coefficients in the nested order of p->coefs, five floats per band. The band
// parameters are not touched. Each float is copied out bytewise, so the block may be unaligned.
void setCoefTable(SVKPEQContext* p, const void* value)
{
    const unsigned char* bytes = static_cast<const unsigned char*>(value);
    int32_t* coefs = &p->coefs[0][0][0][0];
    for (int32_t i = 0; i < kTableBands * SVK_PEQ_COEFS; ++i) {
        float x;
        std::memcpy(&x, bytes + i * sizeof(float), sizeof x);
        coefs[i] = q28FromFloat(x);
    }
}

int32_t setBandCoefs(SVKPEQContext* p, const void* value)
{
    if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_COEFS_F32) != 0) {
        return SVK_API_ERR_BAD_ARG;
    }
    float x[SVK_PEQ_COEFS];
    std::memcpy(x, value, sizeof x);
    const int32_t b = p->nAccessBand;
    for (int32_t r = p->nFirstRate; r < p->nEndRate; ++r) {
        for (int32_t c = p->nFirstChannel; c < p->nEndChannel; ++c) {
            // The same five values go to every accessed rate and channel; 1.0 is stored as
            // 268435456.
            for (int32_t k = 0; k < SVK_PEQ_COEFS; ++k) {
                p->coefs[r][c][b][k] = q28FromFloat(x[k]);
            }
            p->params[r][c][b].nChanged = 1;
        }
    }
    return SVK_API_SUCCESS;
}

int32_t setParam(SVKPEQContext* p, int32_t id, const void* value)
{
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
        return setSampleRate(p, value, svkPppApiRange_PEQ_SVK_PARAM_INPUT_SAMPLERATE_I32);
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32:
        return setSampleRate(p, value, svkPppApiRange_PEQ_SVK_PARAM_OUTPUT_SAMPLERATE_I32);
    case SVK_PARAM_INPUT_CHANNELS_I32:
        return setChannels(p, value, svkPppApiRange_PEQ_SVK_PARAM_INPUT_CHANNELS_I32);
    case SVK_PARAM_OUTPUT_CHANNELS_I32:
        return setChannels(p, value, svkPppApiRange_PEQ_SVK_PARAM_OUTPUT_CHANNELS_I32);
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64:
        return setChannelMask(p, value, svkPppApiRange_PEQ_SVK_PARAM_INPUT_CHANNEL_MASK_I64);
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64:
        return setChannelMask(p, value, svkPppApiRange_PEQ_SVK_PARAM_OUTPUT_CHANNEL_MASK_I64);
    case SVK_PARAM_RESET:
        setDefaultConfig(p);
        return SVK_API_SUCCESS;
    case SVK_PARAM_CLEAR_STATE:
        clearState(p);
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_ENABLE_I32: {
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_ENABLE_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        // Reduced to exactly 0 or 1, because processing tests for 1.
        const int32_t on = readI32(value) != 0;
        // The filters do not run while the EQ is off, so their history belongs to an earlier
        // stretch of audio by the time it is switched on. Setting 1 while it is already on leaves
        // the history in place.
        if (on && !p->nEnable) {
            clearState(p);
        }
        p->nEnable = on;
        return SVK_API_SUCCESS;
    }
    case SVK_PARAM_PEQ_PRE_GAIN_I32:
        return setGain(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_PRE_GAIN_I32, &p->nPreGain, &p->nPreGainLinear);
    case SVK_PARAM_PEQ_POST_GAIN_I32:
        return setGain(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_POST_GAIN_I32, &p->nPostGain, &p->nPostGainLinear);
    case SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32: {
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->nAccessSampleRate = readI32(value);
        // A negative rate selects every row of the table; 44100 gives index 7 and the range from 7
        // to 8, end excluded.
        const int32_t i = SVKPEQSampleRateIndex(p->nAccessSampleRate);
        p->nFirstRate = i < 0 ? 0 : i;
        p->nEndRate = i < 0 ? SVK_PEQ_RATES : i + 1;
        return SVK_API_SUCCESS;
    }
    case SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32: {
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        const int32_t c = readI32(value);
        p->nAccessChannel = c;
        p->nFirstChannel = c < 0 ? 0 : c;
        p->nEndChannel = c < 0 ? SVK_PEQ_MAX_CHANNELS : c + 1;
        return SVK_API_SUCCESS;
    }
    case SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32:
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->nAccessBand = readI32(value);
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_T_I32:
    case SVK_PARAM_PEQ_FILTER_Q_I32:
    case SVK_PARAM_PEQ_FILTER_F_I32:
    case SVK_PARAM_PEQ_FILTER_G_I32: {
        static const svkPppApiRange* const ranges[4] = {
            &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_T_I32, &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_Q_I32,
            &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_F_I32, &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_G_I32};
        // The ids of type, Q, frequency and gain have to stay consecutive and in this order, since
        // the difference indexes both the ranges above and the field list in setFilterParam.
        const int32_t field = id - SVK_PARAM_PEQ_FILTER_T_I32;
        if (checked(value, *ranges[field]) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        // Q gets a floor of its own on top of the range check, because the designs divide by it.
        if (id == SVK_PARAM_PEQ_FILTER_Q_I32 && readI32(value) < SVK_PEQ_MIN_Q) {
            return SVK_API_ERR_BAD_ARG;
        }
        setFilterParam(p, field, readI32(value));
        return SVK_API_SUCCESS;
    }
    case SVK_PARAM_PEQ_FILTER_COEFS_F32:
        return setBandCoefs(p, value);
    case SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32:
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->nAutoUpdate = readI32(value) != 0;
        // Catches up on the bands marked while automatic updating was off.
        if (p->nAutoUpdate) {
            updateCoefs(p);
        }
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_AUTO_CLEAR_STATE_I32:
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_AUTO_CLEAR_STATE_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->nAutoClear = readI32(value) != 0;
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_BANDS_I32:
        if (checked(value, svkPppApiRange_PEQ_SVK_PARAM_PEQ_BANDS_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        p->nBands = readI32(value);
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_TABLE_I32:
        return setFilterTable(p, value);
    case SVK_PARAM_PEQ_COEF_TABLE_F32:
        setCoefTable(p, value);
        return SVK_API_SUCCESS;
    default:
        break;
    }
    // These ids cannot be set, and they get a different answer from ids the stage does not know.
    // The comparisons depend on each group keeping its place between the two ids named.
    if ((id >= SVK_PARAM_BUFFER_LATENCY_I32 && id <= SVK_PARAM_LIBRARY_VERSION_STRING) ||
        (id >= SVK_PARAM_PEQ_MAX_BANDS_I32 && id <= SVK_PARAM_PEQ_MAX_RATES_I32)) {
        return SVK_API_ID_NOT_AVAILABLE;
    }
    return SVK_API_ID_NOT_OWNED;
}

void writeFloats(void* value, const int32_t* coefs, int32_t n)
{
    unsigned char* bytes = static_cast<unsigned char*>(value);
    for (int32_t i = 0; i < n; ++i) {
        const float x = floatFromQ28(coefs[i]);
        std::memcpy(bytes + i * sizeof(float), &x, sizeof x);
    }
}

int32_t getParam(SVKPEQContext* p, int32_t id, void* value)
{
    // When several rates or channels are selected, reads come from the first of them: after a
    // reset that is rate index 0 and channel 0.
    const SVKPEQBandParam& access = p->params[p->nFirstRate][p->nFirstChannel][p->nAccessBand];
    switch (id) {
    case SVK_PARAM_INPUT_SAMPLERATE_I32:
    case SVK_PARAM_OUTPUT_SAMPLERATE_I32:
        writeI32(value, p->nSampleRate);
        return SVK_API_SUCCESS;
    case SVK_PARAM_INPUT_CHANNELS_I32:
    case SVK_PARAM_OUTPUT_CHANNELS_I32:
        writeI32(value, p->nChannels);
        return SVK_API_SUCCESS;
    case SVK_PARAM_INPUT_CHANNEL_MASK_I64:
    case SVK_PARAM_OUTPUT_CHANNEL_MASK_I64:
        std::memcpy(value, &p->llChannelMask, sizeof p->llChannelMask);
        return SVK_API_SUCCESS;
    case SVK_PARAM_RESET:
    case SVK_PARAM_CLEAR_STATE:
        return SVK_API_ERR_SET_ONLY;
    case SVK_PARAM_BUFFER_LATENCY_I32:
    case SVK_PARAM_ALGORITHM_LATENCY_I32:
        // Each sample is filtered and written within the call that brought it, so there is no
        // delay to report.
        writeI32(value, 0);
        return SVK_API_SUCCESS;
    case SVK_PARAM_MIN_FRAME_SIZE_I32:
        writeI32(value, p->nMinFrameSize);
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_ENABLE_I32: writeI32(value, p->nEnable); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_PRE_GAIN_I32: writeI32(value, p->nPreGain); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_POST_GAIN_I32: writeI32(value, p->nPostGain); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_ACCESS_SAMPLERATE_I32: writeI32(value, p->nAccessSampleRate); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_ACCESS_CHANNEL_I32: writeI32(value, p->nAccessChannel); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32: writeI32(value, p->nAccessBand); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_T_I32: writeI32(value, access.nType); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_Q_I32: writeI32(value, access.nQ); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_F_I32: writeI32(value, access.nF); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_G_I32: writeI32(value, access.nG); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_COEFS_F32:
        writeFloats(value, p->coefs[p->nFirstRate][p->nFirstChannel][p->nAccessBand], SVK_PEQ_COEFS);
        return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_AUTO_UPDATE_COEF_I32: writeI32(value, p->nAutoUpdate == 1); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_AUTO_CLEAR_STATE_I32: writeI32(value, p->nAutoClear == 1); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_BANDS_I32: writeI32(value, p->nBands); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_MAX_BANDS_I32: writeI32(value, SVK_PEQ_MAX_BANDS); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_MAX_CHANNELS_I32: writeI32(value, SVK_PEQ_MAX_CHANNELS); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_MAX_RATES_I32: writeI32(value, SVK_PEQ_RATES); return SVK_API_SUCCESS;
    case SVK_PARAM_PEQ_FILTER_TABLE_I32: {
        unsigned char* bytes = static_cast<unsigned char*>(value);
        const SVKPEQBandParam* params = &p->params[0][0][0];
        // Writes the rows that setFilterTable takes, four int32 values or 16 bytes each and
        // without nChanged, so a table saved here can be loaded again.
        for (int32_t i = 0; i < kTableBands; ++i) {
            const int32_t fields[4] = {params[i].nType, params[i].nQ, params[i].nF, params[i].nG};
            std::memcpy(bytes + i * sizeof fields, fields, sizeof fields);
        }
        return SVK_API_SUCCESS;
    }
    case SVK_PARAM_PEQ_COEF_TABLE_F32:
        writeFloats(value, &p->coefs[0][0][0][0], kTableBands * SVK_PEQ_COEFS);
        return SVK_API_SUCCESS;
    default:
        return SVK_API_ID_NOT_OWNED;
    }
}

}  // namespace

extern "C" {

// Five groups of three, each group twice the one before; SVKPEQSampleRateIndex computes positions
// from this pattern, so a rate can't be inserted here alone.
const int32_t SVKPEQSampleRateTable[15] = {8000,  11025, 12000, 16000,  22050,  24000,  32000, 44100,
                                           48000, 64000, 88200, 96000, 128000, 176400, 192000};
const int32_t SVKPEQDefaultBandFrequencies[SVK_PEQ_MAX_BANDS] = {80,   200,  400,   1000,  2000,  4000,
                                                                 6000, 8000, 10000, 15000, 18000, 0};

// Halves the rate until it is at most 12000, adding 3 per halving, then picks the place within the
// group of three. 44100 goes to 22050 and 11025, which makes 6, and 11025 adds 1 for index 7. The
// limits lie about midway between 8000, 11025 and 12000, so 11000 also gives index 1. A negative
// rate returns -1, which the access setter takes as every rate.
int32_t SVKPEQSampleRateIndex(int32_t sample_rate)
{
    if (sample_rate < 0) {
        return -1;
    }
    int32_t index = 0;
    while (sample_rate > 12000) {
        sample_rate >>= 1;
        index += 3;
    }
    if (sample_rate > 11512) {
        index += 2;
    } else if (sample_rate >= 9513) {
        index += 1;
    }
    return index;
}

void SVKBiquadFilter_I32(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n)
{
    const int64_t b0 = coefs[0], b1 = coefs[1], b2 = coefs[2], a1 = coefs[3], a2 = coefs[4];
    int32_t x1 = state[0], x2 = state[1], y1 = state[2], y2 = state[3];
    for (int32_t i = 0; i < n; ++i) {
        const int32_t x = in[i];
        // The 64-bit sum wraps like the target's accumulator; the output
        // is held to the int32 range.
        const uint64_t acc = static_cast<uint64_t>(b0 * x) + static_cast<uint64_t>(b1 * x1) +
                             static_cast<uint64_t>(b2 * x2) - static_cast<uint64_t>(a1 * y1) -
                             static_cast<uint64_t>(a2 * y2);
        // The shift takes the Q28 factor back out: b0 = 268435456 and x = 1000 with no history
        // give 1000. It is the saturated y, not the raw sum, that feeds back as y1.
        const int32_t y = saturate32(static_cast<int64_t>(acc) >> 28);
        x2 = x1;
        x1 = x;
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    // The history is written back once at the end, so the next block of the same channel and band
    // carries on without a seam.
    state[0] = x1;
    state[1] = x2;
    state[2] = y1;
    state[3] = y2;
}

uint32_t SVKPEQ_API_GetSizeOf(void)
{
    return svkStageAlign16(static_cast<uint32_t>(sizeof(SVKPEQContext)));
}

// One block holds the owner's context followed by the EQ. The owner has to pass the same ownerSize
// here and to SVKPEQNestedInitialize, as the position of the EQ depends on it.
uint32_t SVKPEQNestedSizeOf(uint32_t ownerSize)
{
    return svkStageAlign16(svkStageAlign16(ownerSize) + SVKPEQ_API_GetSizeOf());
}

int32_t SVKPEQNestedInitialize(void* owner, uint32_t ownerSize, void** eq)
{
    *eq = svkStageNestedAt(owner, ownerSize);
    const int32_t result = SVKPEQ_API_Initialize(*eq);
    if (result < 0) {
        return result;
    }
    // Fixes the channel count that inPlaceStereo demands, whatever the defaults say.
    const int32_t two = 2;
    return SVKPEQ_API_SetParam(*eq, SVK_PARAM_INPUT_CHANNELS_I32, &two);
}

int32_t SVKPEQ_API_Create(void** handle)
{
    return svkStageCreate(handle, SVKPEQ_API_GetSizeOf(), SVKPEQ_API_Initialize);
}

int32_t SVKPEQ_API_Initialize(void* instance)
{
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    // Zeroing comes before the defaults: it clears the history and cache.nValid, so the first
    // design can't match leftover bytes.
    std::memset(instance, 0, sizeof(SVKPEQContext));
    setDefaultConfig(ctx(instance));
    return SVK_API_SUCCESS;
}

int32_t SVKPEQ_API_SetParam(void* instance, int32_t id, const void* value)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    // These two ids act without reading value, so null is accepted for them alone.
    if (value == nullptr && id != SVK_PARAM_RESET && id != SVK_PARAM_CLEAR_STATE) {
        return SVK_API_ERR_BAD_ARG;
    }
    return setParam(ctx(instance), id, value);
}

int32_t SVKPEQ_API_GetParam(void* instance, int32_t id, void* value)
{
    // The helper receives the two texts and a callback for the stage's own ids; the context is
    // read only when that callback runs.
    return svkStageGetParam(instance, id, value, kDescription, kVersion,
                            [&] { return getParam(ctx(instance), id, value); });
}

int32_t SVKPEQ_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format, void* const* out,
                           int32_t out_stride, int32_t out_format, int32_t frames)
{
    if (instance == nullptr || in == nullptr || out == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKPEQContext* p = ctx(instance);
    const int32_t r = SVKPEQSampleRateIndex(p->nSampleRate);
    if (inPlaceStereo(p, in, in_stride, in_format, out, out_stride, out_format)) {
        processStereoInPlace(p, r, static_cast<int32_t*>(out[0]), static_cast<int32_t*>(out[1]), frames);
        return SVK_API_SUCCESS;
    }
    int32_t result = SVK_API_SUCCESS;
    for (int32_t c = 0; c < p->nChannels; ++c) {
        // Local copies of the pointers move through the stream, while the caller's arrays stay as
        // they were.
        void* src = in[c];
        void* dst = out[c];
        for (int32_t done = 0; done < frames; done += SVK_PEQ_WORK) {
            // If SVK_PEQ_WORK were 256, 600 frames would run as 256, 256 and 88, with p->state
            // joining the blocks.
            const int32_t n = frames - done < SVK_PEQ_WORK ? frames - done : SVK_PEQ_WORK;
            // The copy advances the pointer it is given, so work has to be set to the start of
            // p->work again before each of the two copies.
            void* work = p->work;
            result = SVKPCMUtilityCopy(&src, in_stride, in_format, &work, 1, SVK_PCM_FORMAT_I24_IN_32, 1, n);
            // A null channel pointer ends the call here. Channels before it are already filtered
            // and written, and their history has moved on.
            if (result < 0) {
                return result;
            }
            if (p->nPreGain != 0) {
                applyGain(p->work, n, p->nPreGainLinear);
            }
            if (p->nEnable == 1) {
                for (int32_t b = 0; b < p->nBands; ++b) {
                    SVKBiquadFilter_I32(p->work, p->work, p->state[c][b], p->coefs[r][c][b], n);
                }
            }
            if (p->nPostGain != 0) {
                applyGain(p->work, n, p->nPostGainLinear);
            }
            work = p->work;
            result = SVKPCMUtilityCopy(&work, 1, SVK_PCM_FORMAT_I24_IN_32, &dst, out_stride, out_format, 1, n);
            if (result < 0) {
                return result;
            }
        }
    }
    return result;
}

int32_t SVKPEQ_API_Deinitialize(void* instance)
{
    // Releases nothing; a null instance is the one failure.
    return instance == nullptr ? SVK_API_ERR_BAD_ARG : SVK_API_SUCCESS;
}

int32_t SVKPEQ_API_Destroy(void* instance)
{
    return svkStageDestroy(instance, SVKPEQ_API_Deinitialize);
}

}  // extern "C"
