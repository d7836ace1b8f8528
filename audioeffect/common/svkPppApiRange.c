/* The stored range descriptors. The stored defaults are informational: the
 * defaults that take effect are the ones each stage's Initialize sets. */
#include "svkPppApiRange.h"

#include <math.h>
#include <string.h>

/* The position of a rate matters as well as its value: SVKHalventRateIndex returns it as an index,
   so reordering the list changes those results. */
const int32_t svkPppApiSampleRates[9] = {8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

static const int32_t kRates2[] = {44100, 48000};
static const int32_t kChannels[] = {1, 2, 5, 6};
/* The masks that svkStageMaskForChannels gives for the counts in kChannels, in the same order.
   Count and mask are checked through separate descriptors, so a passing count and a passing mask
   need not belong together. */
static const int64_t kMasksAll[] = {0x1, 0x6, 0x1f, 0x3f};
static const int64_t kMaskStereo[] = {0x6};
static const int64_t kMasksMonoStereo[] = {0x1, 0x6};
static const int32_t kOffOn[] = {0, 1};
static const int32_t kZeroOneTwo[] = {0, 1, 2};
static const int32_t kAngles[] = {5, 10, 15, 20};
/* The nine rates of svkPppApiSampleRates with -1 in front; the rates are repeated by hand, so both
   lists have to be changed together. */
static const int32_t kAccessRates[] = {-1, 8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000};

/* Works on arrays only; on a pointer it would divide the pointer's size instead. */
#define COUNT_OF(a) ((int32_t)(sizeof(a) / sizeof((a)[0])))

/* The inner values are positional and have to keep the field order of the union member.
   svkPppApiRangeCheck uses only the length and the list from them, never numeric or def. */
#define LIST_I32(list, numeric, def) \
    { .nKind = SVK_RANGE_LIST_I32, .nCount = 1, .u.listI32 = {COUNT_OF(list), list, numeric, def} }
#define LIST_I64(list, def) \
    { .nKind = SVK_RANGE_LIST_I64, .nCount = 1, .u.listI64 = {COUNT_OF(list), list, 1, 0, def} }
/* The fixed step of 1 means that every integer from lo to hi passes, both ends included. */
#define RANGE_I32(lo, hi, def) \
    { .nKind = SVK_RANGE_I32, .nCount = 1, .u.i32 = {lo, hi, 1, def} }

/* Pastes the two names into one external constant: RANGE(PPP, INPUT_CHANNELS_I32) defines
   svkPppApiRange_PPP_SVK_PARAM_INPUT_CHANNELS_I32. */
#define RANGE(module, param) const svkPppApiRange svkPppApiRange_##module##_SVK_PARAM_##param

/* pipeline */
RANGE(PPP, INPUT_SAMPLERATE_I32) = LIST_I32(kRates2, 1, 48000);
RANGE(PPP, OUTPUT_SAMPLERATE_I32) = LIST_I32(kRates2, 1, 48000);
RANGE(PPP, INPUT_CHANNELS_I32) = LIST_I32(kChannels, 1, 2);
/* Equal bounds leave 2 as the one accepted value. */
RANGE(PPP, OUTPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
RANGE(PPP, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksAll, 0x6);
RANGE(PPP, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(PPP, PIPELINE_PRE_PROCESS_SCALE_I32) = RANGE_I32(-400, 400, 0);
RANGE(PPP, PIPELINE_PRESET_I32) = LIST_I32(kZeroOneTwo, 0, 0);

/* virtualizer */
RANGE(VIR, INPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(VIR, OUTPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(VIR, INPUT_CHANNELS_I32) = LIST_I32(kChannels, 1, 2);
RANGE(VIR, OUTPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
RANGE(VIR, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksAll, 0x6);
RANGE(VIR, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(VIR, VIRTUALIZER_STRENGTH_I32) = RANGE_I32(0, 10, 0);
RANGE(VIR, VIRTUALIZER_OUT_DEVICE_I32) = LIST_I32(kOffOn, 0, 0);

/* Halvent */
RANGE(HLV, INPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(HLV, OUTPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(HLV, INPUT_CHANNELS_I32) = LIST_I32(kChannels, 1, 2);
RANGE(HLV, OUTPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
RANGE(HLV, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksAll, 0x6);
RANGE(HLV, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(HLV, HALVENT_MODE_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(HLV, HALVENT_LIMITER_I32) = LIST_I32(kOffOn, 0, 1);
RANGE(HLV, HALVENT_BYPASS_VIRTUALIZER_I32) = LIST_I32(kOffOn, 0, 0);
RANGE(HLV, HALVENT_HEADPHONE_PCE_GAIN_I32) = RANGE_I32(0, 10, 0);
RANGE(HLV, HALVENT_HEADPHONE_VLFE_GAIN_I32) = RANGE_I32(0, 10, 0);
RANGE(HLV, HALVENT_SPEAKER_PCE_GAIN_I32) = RANGE_I32(0, 10, 0);
RANGE(HLV, HALVENT_SPEAKER_VLFE_GAIN_I32) = RANGE_I32(0, 10, 0);
RANGE(HLV, HALVENT_HEADPHONE_REVERB_GAIN_I32) = RANGE_I32(0, 10, 5);
RANGE(HLV, HALVENT_HEADPHONE_VLFE_ROLL_OFF_I32) = RANGE_I32(100, 400, 100);
RANGE(HLV, HALVENT_SPEAKER_VLFE_ROLL_OFF_I32) = RANGE_I32(100, 400, 100);
RANGE(HLV, HALVENT_HEADPHONE_UPMIX_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(HLV, HALVENT_HEADPHONE_UPMIX_OPT_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(HLV, HALVENT_SPEAKER_UPMIX_I32) = LIST_I32(kZeroOneTwo, 0, 1);
RANGE(HLV, HALVENT_SPEAKER_UPMIX_OPT_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(HLV, HALVENT_HEADPHONE_VLFE_SPKR_PROTECT_I32) = LIST_I32(kOffOn, 0, 0);
RANGE(HLV, HALVENT_SPEAKER_VLFE_SPKR_PROTECT_I32) = LIST_I32(kOffOn, 0, 0);
RANGE(HLV, HALVENT_SPEAKER_SPKR_ANGLE_I32) = LIST_I32(kAngles, 1, 20);
RANGE(HLV, HALVENT_SPEAKER_CENTER_SPATIAL_I32) = LIST_I32(kOffOn, 0, 1);

/* loudness and dynamics */
RANGE(LDP, INPUT_SAMPLERATE_I32) = LIST_I32(kRates2, 1, 48000);
RANGE(LDP, OUTPUT_SAMPLERATE_I32) = LIST_I32(kRates2, 1, 48000);
RANGE(LDP, INPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
RANGE(LDP, OUTPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
RANGE(LDP, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(LDP, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(LDP, LDP_POST_PROCESS_SCALE_I32) = RANGE_I32(-400, 400, 0);
RANGE(LDP, LDP_MASTER_VOLUME_LEVEL_I32) = RANGE_I32(-600, 0, -60);
RANGE(LDP, LDP_MASTER_VOLUME_DOWNSTREAM_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(LDP, LDP_LIMITER_I32) = LIST_I32(kOffOn, 0, 1);

/* boost */
RANGE(BST, INPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(BST, OUTPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(BST, INPUT_CHANNELS_I32) = RANGE_I32(2, 2, 2);
/* One or two output channels pass, although the input has to be stereo; the output mask list below
   allows 0x1 and 0x6 to match. */
RANGE(BST, OUTPUT_CHANNELS_I32) = RANGE_I32(1, 2, 2);
RANGE(BST, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMaskStereo, 0x6);
RANGE(BST, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksMonoStereo, 0x6);
RANGE(BST, BOOST_ENABLE_I32) = LIST_I32(kOffOn, 0, 0);
RANGE(BST, BOOST_GAIN_I32) = RANGE_I32(0, 10, 4);
RANGE(BST, BOOST_SPKR_PROTECT_FACTOR_I32) = RANGE_I32(1, 5, 1);
RANGE(BST, BOOST_LIMITER_I32) = LIST_I32(kOffOn, 0, 1);

/* parametric equaliser */
RANGE(PEQ, INPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(PEQ, OUTPUT_SAMPLERATE_I32) = LIST_I32(svkPppApiSampleRates, 1, 48000);
RANGE(PEQ, INPUT_CHANNELS_I32) = RANGE_I32(1, 2, 2);
RANGE(PEQ, OUTPUT_CHANNELS_I32) = RANGE_I32(1, 2, 2);
RANGE(PEQ, INPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksMonoStereo, 0x6);
RANGE(PEQ, OUTPUT_CHANNEL_MASK_I64) = LIST_I64(kMasksMonoStereo, 0x6);
RANGE(PEQ, PEQ_ENABLE_I32) = LIST_I32(kOffOn, 0, 0);
RANGE(PEQ, PEQ_AUTO_UPDATE_COEF_I32) = LIST_I32(kOffOn, 0, 1);
RANGE(PEQ, PEQ_AUTO_CLEAR_STATE_I32) = LIST_I32(kOffOn, 0, 1);
RANGE(PEQ, PEQ_PRE_GAIN_I32) = RANGE_I32(-80000, 40000, 0);
RANGE(PEQ, PEQ_POST_GAIN_I32) = RANGE_I32(-80000, 40000, 0);
RANGE(PEQ, PEQ_FILTER_ACCESS_SAMPLERATE_I32) = LIST_I32(kAccessRates, 1, -1);
RANGE(PEQ, PEQ_FILTER_ACCESS_CHANNEL_I32) = RANGE_I32(-1, 1, -1);
/* Bands are numbered from 0, so the highest index is 11, while the band count in PEQ_BANDS_I32 may
   reach 12. */
RANGE(PEQ, PEQ_FILTER_ACCESS_BAND_I32) = RANGE_I32(0, 11, 0);
RANGE(PEQ, PEQ_FILTER_T_I32) = LIST_I32(kZeroOneTwo, 0, 0);
RANGE(PEQ, PEQ_FILTER_Q_I32) = RANGE_I32(-100000, 100000, 0);
RANGE(PEQ, PEQ_FILTER_F_I32) = RANGE_I32(0, 24000000, 0);
RANGE(PEQ, PEQ_FILTER_G_I32) = RANGE_I32(-60000, 60000, 0);
RANGE(PEQ, PEQ_BANDS_I32) = RANGE_I32(0, 12, 12);
/* The one descriptor here that covers several values: the caller passes five packed floats, 20
   bytes, and each has to lie within -8 and 8. The step of 0 switches the step test off. */
RANGE(PEQ, PEQ_FILTER_COEFS_F32) = {
    .nKind = SVK_RANGE_F32, .nCount = 5, .u.f32 = {-8.0f, 8.0f, 0.0f, 0.0f}};

/* Values may sit at any 4-byte boundary (int64 values travel low word
 * first inside int32 arrays), so they are read bytewise. */
static int32_t readI32(const void* values, int32_t i)
{
    int32_t v;
    memcpy(&v, (const unsigned char*)values + (size_t)i * sizeof v, sizeof v);
    return v;
}

static int64_t readI64(const void* values, int32_t i)
{
    int64_t v;
    /* Element i starts at byte 8 * i. On a little-endian machine the int32 pair {6, 0} reads as
       the int64 value 6. */
    memcpy(&v, (const unsigned char*)values + (size_t)i * sizeof v, sizeof v);
    return v;
}

static float readF32(const void* values, int32_t i)
{
    float v;
    memcpy(&v, (const unsigned char*)values + (size_t)i * sizeof v, sizeof v);
    return v;
}

/* A float passes its step when it lies within 1e-5 of a whole number of
 * steps from the minimum. */
static int floatOnStep(float v, const svkPppApiRangeF32* r)
{
    /* The step must not be 0; svkPppApiRangeCheck tests that before it calls. The division is done
       in double so that it adds little error of its own. */
    const double steps = ((double)v - (double)r->fMin) / (double)r->fStep;
    /* Adding 0.5 before floor finds the nearest whole step, and the tolerance is counted in steps,
       not in units of the value. With minimum 0 and step 0.1f, 0.3f gives about 3.00000007 steps
       and passes, while 0.25f gives about 2.5 and fails. */
    return fabs(steps - floor(steps + 0.5)) <= 1e-5;
}

/* Integer kinds compare in 64 bits: an int32 value and bounds widen
 * exactly. */
static int inRange(int64_t v, int64_t lo, int64_t hi, int64_t step)
{
    if (v < lo || v > hi) {
        return 0;
    }
    /* A step of 1 or less skips the modulo, so a step of 0 never divides. A larger step accepts
       multiples counted from zero, not from lo: step 5 passes 10 and fails 12. */
    return step <= 1 || v % step == 0;
}

/* -1 for a malformed list, else whether v is one of its entries. */
static int inList(int64_t v, const svkPppApiRange* range)
{
    /* The kind decides which union member is valid, so the length, the list and its entries must
       all be read through the same one. */
    const int wide = range->nKind == SVK_RANGE_LIST_I64;
    const int32_t length = wide ? range->u.listI64.nLength : range->u.listI32.nLength;
    const void* list = wide ? (const void*)range->u.listI64.pList : (const void*)range->u.listI32.pList;
    if (length < 1 || list == NULL) {
        return -1;
    }
    for (int32_t k = 0; k < length; ++k) {
        /* An int32 entry widens with its sign, so the -1 in kAccessRates matches a value of -1. */
        const int64_t entry = wide ? range->u.listI64.pList[k] : range->u.listI32.pList[k];
        if (entry == v) {
            return 1;
        }
    }
    return 0;
}

/* Checks nCount packed values against one descriptor and stops at the first that fails, without
   telling which one. It returns 0 when all pass and -2 for a failing value, a null or unknown
   descriptor, or null values. The descriptor is tested first, and a count below 1 passes even when
   values is null. */
int32_t svkPppApiRangeCheck(const void* values, const svkPppApiRange* range)
{
    /* The unsigned cast turns a negative kind into a huge number, so one comparison refuses both
       ends. */
    if (range == NULL || (uint32_t)range->nKind > SVK_RANGE_LIST_I64) {
        return -2;
    }
    if (range->nCount < 1) {
        return 0;
    }
    if (values == NULL) {
        return -2;
    }
    for (int32_t i = 0; i < range->nCount; ++i) {
        int pass;
        switch (range->nKind) {
        case SVK_RANGE_F32: {
            const svkPppApiRangeF32* r = &range->u.f32;
            const float v = readF32(values, i);
            /* A NaN fails the first comparison and is refused. The test for a zero step comes
               before floatOnStep, which divides by it. */
            pass = v >= r->fMin && v <= r->fMax && (r->fStep == 0.0f || floatOnStep(v, r));
            break;
        }
        case SVK_RANGE_I32: {
            const svkPppApiRangeI32* r = &range->u.i32;
            pass = inRange(readI32(values, i), r->nMin, r->nMax, r->nStep);
            break;
        }
        case SVK_RANGE_I64: {
            const svkPppApiRangeI64* r = &range->u.i64;
            pass = inRange(readI64(values, i), r->llMin, r->llMax, r->llStep);
            break;
        }
        case SVK_RANGE_LIST_I32:
            /* Comparing with 1 matters: inList returns -1 for a malformed list, which would
               otherwise count as a pass. */
            pass = inList(readI32(values, i), range) == 1;
            break;
        /* Handles SVK_RANGE_LIST_I64. A new kind needs a case of its own, or its values would be
           read as int64 list entries. */
        default:
            pass = inList(readI64(values, i), range) == 1;
            break;
        }
        if (!pass) {
            return -2;
        }
    }
    return 0;
}
