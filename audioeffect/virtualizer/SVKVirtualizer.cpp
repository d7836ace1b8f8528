/*
 * Keeps a strength, an output device and a strength table, and turns them into parameter calls on
 * a nested Halvent instance, which does the audio work. Initialize must run first, since it places
 * the nested instance and selects the built-in table that the later calls rely on. SetParam stores
 * a changed strength or table and then pushes the matching record down, while a device change
 * sends only a new mode. Process settles the device for the frame and then hands the buffers on
 * untouched. Ids that belong to Halvent or its equaliser bypass this state in both directions.
 */
#include "SVKVirtualizer.h"

#include <cstring>

#include "SVKHalventRecord.h"
#include "SVKParamIds.h"
#include "SVKParamValue.h"
#include "SVKStageApi.h"
#include "svkPppApiRange.h"

namespace {

using namespace svkparam;

const char kDescription[] = "SVK Virtualizer 32bit fixed-point CORTEX-A8";
const char kVersion[] =
    "1.00.04 Build 346:12035eab2e5e Oct 03 2012 18:30:42 -0700\n  Checksum 37d2398fb3bbc193400afc09c134c0cf";

// The device a virtualizer without callback falls back to; -1 keeps its
// device. Every Initialize sets it and nothing else writes it.
int32_t g_deviceFallback = -1;

// Sets the first coefficient of each band to 1 and leaves the rest at 0. The three switches also
// stay 0, so applying this table sends an enable value of 0 along with the coefficients.
constexpr svkVirtualizerPEQCfg passThrough()
{
    svkVirtualizerPEQCfg c{};
    for (auto& rate : c.coefs) {
        for (auto& channel : rate) {
            for (auto& band : channel) {
                band[0] = 1.0f;
            }
        }
    }
    return c;
}

// The mode given here is only a placeholder: applyStrength sends the mode for the current device
// right after the record.
constexpr svkHalventCfg strengthRecord(int32_t vlfeGain, int32_t protect, int32_t reverb)
{
    return svkHalventRecord(0, vlfeGain, protect, reverb);
}

SVKVirtualizerContext* ctx(void* instance)
{
    return static_cast<SVKVirtualizerContext*>(instance);
}

int32_t halventSet(SVKVirtualizerContext* v, int32_t id, int32_t value)
{
    return SVKHalvent_API_SetParam(v->pHalvent, id, &value);
}

// Pushes the settings for the current strength and device into Halvent, stopping at the first
// failing call; whatever was sent before that stays in effect. Strength 0 needs no table: it
// selects mode NONE and switches the equaliser off.
int32_t applyStrength(SVKVirtualizerContext* v)
{
    if (v->nStrength == 0) {
        const int32_t result = halventSet(v, SVK_PARAM_HALVENT_MODE_I32, SVK_HALVENT_MODE_NONE);
        if (result < 0) {
            return result;
        }
        return halventSet(v, SVK_PARAM_PEQ_ENABLE_I32, 0);
    }
    // Guards the table index below. A strength out of range leaves Halvent as it is and still
    // counts as success.
    if (v->nStrength < 1 || v->nStrength > SVK_VIRTUALIZER_STRENGTHS) {
        return 0;
    }
    // Strength 0 has no entry, so strength 1 reads index 0 and strength 10 reads index 9.
    const svkVirtualizerStrengthCfg* record = v->pStrengthTable[v->nStrength - 1];
    if (record == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    svkHalventCfg cfg;
    int32_t result = SVKHalvent_API_GetParam(v->pHalvent, SVK_PARAM_HALVENT_CONFIG, &cfg);
    if (result < 0) {
        return result;
    }
    // The common part is not a matter of strength. It is read back from Halvent and put into the
    // record's copy, because the whole structure is written at once and the built-in records hold
    // zeros there.
    const CommonCfg common = cfg.common;
    cfg = record->halvent;
    cfg.common = common;
    result = SVKHalvent_API_SetParam(v->pHalvent, SVK_PARAM_HALVENT_CONFIG, &cfg);
    if (result < 0) {
        return result;
    }
    // Must follow the configuration, whose own nMode would otherwise decide between headphone and
    // speaker.
    result = halventSet(v, SVK_PARAM_HALVENT_MODE_I32, v->nOutDevice);
    if (result < 0) {
        return result;
    }
    const svkVirtualizerPEQCfg* peq = record->peq[v->nOutDevice == SVK_VIRTUALIZER_SPEAKER ? 1 : 0];
    if (peq == nullptr) {
        return result;
    }
    const int32_t switches[3][2] = {{SVK_PARAM_PEQ_ENABLE_I32, peq->nEnable},
                                    {SVK_PARAM_PEQ_PRE_GAIN_I32, peq->nPreGain},
                                    {SVK_PARAM_PEQ_POST_GAIN_I32, peq->nPostGain}};
    for (const auto& s : switches) {
        result = halventSet(v, s[0], s[1]);
        if (result < 0) {
            return result;
        }
    }
    return SVKHalvent_API_SetParam(v->pHalvent, SVK_PARAM_PEQ_COEF_TABLE_F32, &peq->coefs[0][0][0][0]);
}

bool isHalventId(int32_t id)
{
    return (id >= SVK_PARAM_HALVENT_FIRST && id <= SVK_PARAM_HALVENT_LAST) ||
           (id >= SVK_PARAM_PEQ_FIRST && id <= SVK_PARAM_PEQ_LAST);
}

// Routes an id by range, so the order of the tests matters: reset has to be caught before the
// range that is forwarded to Halvent, and before the null check, as it needs no value.
int32_t setParam(SVKVirtualizerContext* v, int32_t id, const void* value)
{
    if (isHalventId(id)) {
        return SVKHalvent_API_SetParam(v->pHalvent, id, value);
    }
    if (id < SVK_PARAM_INPUT_SAMPLERATE_I32) {
        return SVK_API_ID_NOT_OWNED;
    }
    if (id == SVK_PARAM_RESET) {
        // Reset brings back the built-in table and reapplies the current strength; strength,
        // device and callback are kept.
        v->pStrengthTable = SVKVirtualizerStrengthTable;
        return applyStrength(v);
    }
    if (id <= SVK_PARAM_LIBRARY_VERSION_STRING) {
        return SVKHalvent_API_SetParam(v->pHalvent, id, value);
    }
    if (id < SVK_PARAM_VIRTUALIZER_STRENGTH_I32 || id > SVK_PARAM_VIRTUALIZER_STRENGTH_TABLE) {
        return SVK_API_ID_NOT_OWNED;
    }
    if (value == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    switch (id) {
    case SVK_PARAM_VIRTUALIZER_STRENGTH_I32:
        if (svkPppApiRangeCheck(value, &svkPppApiRange_VIR_SVK_PARAM_VIRTUALIZER_STRENGTH_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        // An unchanged strength sends nothing, so Halvent parameters set individually since the
        // last change survive. A different strength rewrites the whole configuration, even from 1
        // to 2, which share a record.
        if (readI32(value) == v->nStrength) {
            return 0;
        }
        v->nStrength = readI32(value);
        return applyStrength(v);
    case SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32: {
        if (svkPppApiRangeCheck(value, &svkPppApiRange_VIR_SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32) != 0) {
            return SVK_API_ERR_BAD_ARG;
        }
        // An explicit device drops the callback, even if the device stays the same; otherwise the
        // next Process would poll it and could override the choice.
        v->pCallback = nullptr;
        const int32_t device = readI32(value);
        if (device == v->nOutDevice) {
            return 0;
        }
        v->nOutDevice = device;
        // At strength 0 the mode stays NONE; the stored device is used once a strength is applied.
        return halventSet(v, SVK_PARAM_HALVENT_MODE_I32, v->nStrength == 0 ? SVK_HALVENT_MODE_NONE : device);
    }
    case SVK_PARAM_VIRTUALIZER_DEVICE_CALLBACK:
        // The value points to the function pointer, not to the function. A null pointer stored
        // here ends the polling.
        std::memcpy(&v->pCallback, value, sizeof v->pCallback);
        return 0;
    case SVK_PARAM_VIRTUALIZER_CALLBACK_CONTEXT:
        std::memcpy(&v->pCallbackContext, value, sizeof v->pCallbackContext);
        return 0;
    default: {  // the strength table
        const svkVirtualizerStrengthCfg* const* table;
        std::memcpy(&table, value, sizeof table);
        if (table == nullptr) {
            return SVK_API_ERR_BAD_ARG;
        }
        // Only the pointer is kept, so the table and its records must outlive their use here, with
        // an entry for each of the ten strengths.
        v->pStrengthTable = table;
        return applyStrength(v);
    }
    }
}

int32_t getParam(SVKVirtualizerContext* v, int32_t id, void* value)
{
    switch (id) {
    case SVK_PARAM_VIRTUALIZER_STRENGTH_I32:
        std::memcpy(value, &v->nStrength, sizeof v->nStrength);
        return 0;
    case SVK_PARAM_VIRTUALIZER_OUT_DEVICE_I32:
        std::memcpy(value, &v->nOutDevice, sizeof v->nOutDevice);
        return 0;
    case SVK_PARAM_VIRTUALIZER_DEVICE_CALLBACK:
        std::memcpy(value, &v->pCallback, sizeof v->pCallback);
        return 0;
    case SVK_PARAM_VIRTUALIZER_CALLBACK_CONTEXT:
        std::memcpy(value, &v->pCallbackContext, sizeof v->pCallbackContext);
        return 0;
    case SVK_PARAM_VIRTUALIZER_STRENGTH_TABLE:
        std::memcpy(value, &v->pStrengthTable, sizeof v->pStrengthTable);
        return 0;
    default:
        break;
    }
    if (id >= SVK_PARAM_INPUT_SAMPLERATE_I32 && id <= SVK_PARAM_ALGORITHM_LATENCY_I32) {
        return SVKHalvent_API_GetParam(v->pHalvent, id, value);
    }
    return SVK_API_ID_NOT_OWNED;
}

// The null headphone entry means that applying a strength on headphones leaves the equaliser as it
// was, for example still off after strength 0.
constexpr svkVirtualizerStrengthCfg kLow = {strengthRecord(0, 0, 2), {nullptr, &svkVirtualizerPEQDefaultCfg}};
constexpr svkVirtualizerStrengthCfg kHigh = {strengthRecord(4, 1, 3), {nullptr, &svkVirtualizerPEQDefaultCfg}};

}  // namespace

extern "C" {

// The extern declarations in the header give this constant and the table below external linkage,
// which const objects at namespace scope lack by default.
constexpr svkVirtualizerPEQCfg svkVirtualizerPEQDefaultCfg = passThrough();
const svkVirtualizerStrengthCfg* const SVKVirtualizerStrengthTable[SVK_VIRTUALIZER_STRENGTHS] = {
    &kLow, &kLow, &kLow, &kLow, &kLow, &kHigh, &kHigh, &kHigh, &kHigh, &kHigh};

// One block holds the context followed by the nested Halvent instance, so this size must agree
// with the placement in Initialize.
uint32_t SVKVirtualizer_API_GetSizeOf(void)
{
    return svkStageAlign16(svkStageAlign16(static_cast<uint32_t>(sizeof(SVKVirtualizerContext))) +
                           SVKHalvent_API_GetSizeOf());
}

int32_t SVKVirtualizer_API_Create(void** handle)
{
    return svkStageCreate(handle, SVKVirtualizer_API_GetSizeOf(), SVKVirtualizer_API_Initialize);
}

int32_t SVKVirtualizer_API_Initialize(void* instance)
{
    const int32_t check = svkStageCheckBlock(instance);
    if (check != 0) {
        return check;
    }
    SVKVirtualizerContext* v = ctx(instance);
    // Zeroing means strength 0, headphone and no callback, so it has to come before the two
    // pointers are set.
    std::memset(v, 0, sizeof *v);
    v->pHalvent = svkStageNestedAt(v, static_cast<uint32_t>(sizeof *v));
    v->pStrengthTable = SVKVirtualizerStrengthTable;
    const int32_t result = SVKHalvent_API_Initialize(v->pHalvent);
    g_deviceFallback = -1;
    if (result >= 0) {
        // Needs the initialised Halvent, as it sends parameters to it. With strength 0 the stage
        // starts in mode NONE.
        applyStrength(v);
    }
    return result;
}

int32_t SVKVirtualizer_API_SetParam(void* instance, int32_t id, const void* value)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    return setParam(ctx(instance), id, value);
}

int32_t SVKVirtualizer_API_GetParam(void* instance, int32_t id, void* value)
{
    const int32_t head = svkStageGetParamHead(instance, id, value, kDescription, kVersion);
    // Any other result is already the final answer to the query.
    if (head != SVK_STAGE_GET_GO_ON) {
        return head;
    }
    SVKVirtualizerContext* v = ctx(instance);
    if (isHalventId(id)) {
        return SVKHalvent_API_GetParam(v->pHalvent, id, value);
    }
    return getParam(v, id, value);
}

int32_t SVKVirtualizer_API_Process(void* instance, void* const* in, int32_t in_stride, int32_t in_format,
                                   void* const* out, int32_t out_stride, int32_t out_format, int32_t frames)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    SVKVirtualizerContext* v = ctx(instance);
    // The callback sees the input before it is processed, and a mode change is sent ahead of the
    // Halvent call, so it applies to this very frame. Without a callback, a fallback of -1 keeps
    // the device.
    const int32_t device = v->pCallback ? v->pCallback(v->pCallbackContext, in, in_stride) : g_deviceFallback;
    if ((v->pCallback || device != -1) && device != v->nOutDevice) {
        v->nOutDevice = device;
        halventSet(v, SVK_PARAM_HALVENT_MODE_I32, device);
    }
    return SVKHalvent_API_Process(v->pHalvent, in, in_stride, in_format, out, out_stride, out_format, frames);
}

int32_t SVKVirtualizer_API_Deinitialize(void* instance)
{
    if (instance == nullptr) {
        return SVK_API_ERR_BAD_ARG;
    }
    return SVKHalvent_API_Deinitialize(ctx(instance)->pHalvent);
}

int32_t SVKVirtualizer_API_Destroy(void* instance)
{
    return svkStageDestroy(instance, SVKVirtualizer_API_Deinitialize);
}

}  // extern "C"
