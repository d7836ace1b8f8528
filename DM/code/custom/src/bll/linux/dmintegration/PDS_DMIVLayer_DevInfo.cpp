// The device information the application gives once at start-up, cached for
// the management objects, the bootstrap and the transports, and the HTTP
// User-Agent line made from it.
#include <cstdlib>
#include <string>

#include "CustomUtil.h"
#include "MHA_ILogger.h"
#include "PDS_DMIVLayerDevInfo.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"

using dmcustom::udup;
using dmcustom::ulen;

namespace {

// Written on the DM thread at start-up (and on a language change), read on
// it afterwards; no other thread touches it.
PDS_DMDevInfoRecord g_devInfo;
PDS_DMDevDetailRecord g_devDetail;

// The strings are owned by the record and come from the malloc family. Resetting the record
// afterwards leaves null pointers, so a second call frees nothing twice.
void freeInfo(PDS_DMDevInfoRecord *r)
{
    for (PLang_UChar *s : {r->devId, r->manufacturer, r->model, r->dmVersion, r->language})
        free(s);
    *r = PDS_DMDevInfoRecord{};
}

// Serves both the cache and the copies handed to callers, so it must leave any record reusable;
// the reset also puts largeObjectSupport back to its default.
void freeDetail(PDS_DMDevDetailRecord *r)
{
    for (PLang_UChar *s : {r->uriMaxDepth, r->uriMaxTotalLength, r->uriMaxSegmentLength, r->deviceType, r->oem,
                           r->fwVersion, r->swVersion, r->hwVersion})
        free(s);
    *r = PDS_DMDevDetailRecord{};
}

// A field of the header line: a line end or other control character from
// the application would split the request's header, so it is left out.
std::u16string headerField(const PLang_UChar *s)
{
    std::u16string out;
    for (size_t i = 0, n = ulen(s); i < n; ++i)
        if (s[i] >= 0x20 && s[i] != 0x7F)
            out.push_back(static_cast<char16_t>(s[i]));
    return out;
}

// Writes *out only on success, and the caller then frees the buffer. On failure the partial
// buffer, if any, is released here.
DM_Status toUtf8(const std::u16string &line, char **out)
{
    PLang_Char *bytes = nullptr;
    uint32_t n = 0;
    DM_Status st = PLang_UString_getBytes(reinterpret_cast<const PLang_UChar *>(line.c_str()),
                                          static_cast<uint32_t>(line.size()), PLANG_CHARSET_UTF8, &bytes, &n);
    if (st != PLANG_OK) {
        free(bytes);
        return st;
    }
    *out = bytes;
    return PLANG_OK;
}

// With maker M, model X, device id IMEI:12 and DM version 1.2 the line is "User-Agent: M/X IMEI:12
// M/1.2" and a line end. headerField has dropped control characters from the fields, so that last
// line end is the only one.
DM_Status userAgent(char **out, bool withDeviceId)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = nullptr;
    try {
        std::u16string maker = headerField(g_devInfo.manufacturer);
        std::u16string line = u"User-Agent: " + maker + u"/" + headerField(g_devInfo.model) + u" ";
        if (withDeviceId)
            line += headerField(g_devInfo.devId) + u" ";
        line += maker + u"/" + headerField(g_devInfo.dmVersion) + u"\n";
        return toUtf8(line, out);
    } catch (const std::bad_alloc &) {
        // The callers are extern "C" functions, so a failed string allocation becomes a status
        // here instead of an exception crossing that boundary.
        return PLANG_E_NO_MEMORY;
    }
}

} // namespace

extern "C" {

// The old strings are freed first because the adaptor calls fill the same records and would
// overwrite the pointers. Both calls are made even if the first fails, and the first error wins:
// st is returned unless it is PLANG_OK, then st2.
DM_Status PDS_DMIVLayer_storeDevDetails(void)
{
    PDS_DMIVLayer_clearDevDetails();
    DM_Status st = PDS_DMAdaptor_GetDevInfo(&g_devInfo);
    DM_Status st2 = PDS_DMAdaptor_GetDevDetail(&g_devDetail);
    DM_LOG(MHA_MODULE_DM, MHA_LEVEL_FLOW, "device information cached: %u %u", st, st2);
    return st != PLANG_OK ? st : st2;
}

void PDS_DMIVLayer_clearDevDetails(void)
{
    freeInfo(&g_devInfo);
    freeDetail(&g_devDetail);
}

// Takes ownership of language: the pointer is kept as it is and freed at the next change or clear.
// The caller must pass heap memory and not free it.
DM_Status PDS_DMIVLayer_UpdateLangChange(void *, PLang_UChar *language)
{
    free(g_devInfo.language);
    g_devInfo.language = language;
    return PLANG_OK;
}

// Fills the caller's array with copies in a fixed order: device id, manufacturer, model, DM
// version, language. A field that is null in the cache stays null and is no error. The caller
// releases the copies with PDS_DMIVLayer_DestroyDevInfo.
DM_Status PDS_DMIVLayer_GetDevInfo(PLang_UString record[5])
{
    if (record == nullptr)
        return PLANG_E_NULL;
    const PLang_UChar *from[5] = {g_devInfo.devId, g_devInfo.manufacturer, g_devInfo.model, g_devInfo.dmVersion,
                                  g_devInfo.language};
    for (int i = 0; i < 5; ++i) {
        record[i] = udup(from[i]);
        if (from[i] != nullptr && record[i] == nullptr) {
            PDS_DMIVLayer_DestroyDevInfo(record);
            return PLANG_E_NO_MEMORY;
        }
    }
    return PLANG_OK;
}

DM_Status PDS_DMIVLayer_GetDevDetail(PDS_DMDevDetailRecord *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    const PDS_DMDevDetailRecord &c = g_devDetail;
    // The two tables pair up by index, so a field added or moved in one must be added or moved in
    // the other, and the bound of 8 kept in step.
    PLang_UChar *const *from[8] = {&c.uriMaxDepth, &c.uriMaxTotalLength, &c.uriMaxSegmentLength, &c.deviceType,
                                   &c.oem, &c.fwVersion, &c.swVersion, &c.hwVersion};
    PLang_UChar **to[8] = {&out->uriMaxDepth, &out->uriMaxTotalLength, &out->uriMaxSegmentLength, &out->deviceType,
                           &out->oem, &out->fwVersion, &out->swVersion, &out->hwVersion};
    *out = PDS_DMDevDetailRecord{};
    out->largeObjectSupport = c.largeObjectSupport;
    for (int i = 0; i < 8; ++i) {
        *to[i] = udup(*from[i]);
        // Null from a null source is a valid copy; null from a real string means memory ran out.
        // At index 3, say, three copies are freed and the other five fields are still null from
        // the reset above.
        if (*from[i] != nullptr && *to[i] == nullptr) {
            PDS_DMIVLayer_DestroyDevDetail(out);
            return PLANG_E_NO_MEMORY;
        }
    }
    return PLANG_OK;
}

void PDS_DMIVLayer_DestroyDevInfo(PLang_UString record[5])
{
    if (record == nullptr)
        return;
    for (int i = 0; i < 5; ++i) {
        free(record[i]);
        record[i] = nullptr;
    }
}

void PDS_DMIVLayer_DestroyDevDetail(PDS_DMDevDetailRecord *record)
{
    if (record != nullptr)
        freeDetail(record);
}

// Lends the cached string without copying it; the pointer dies at the next store or clear, so
// callers must not free or keep it.
const PLang_UChar *PDS_DMIVLayer_getCurrSWversion(void) { return g_devDetail.swVersion; }

DM_Status PDS_DMIVLayer_getDeviceId(PLang_Char **out, uint8_t *outFlag)
{
    if (out == nullptr || outFlag == nullptr)
        return PLANG_E_NULL;
    *outFlag = 0;
    *out = nullptr;
    if (g_devInfo.devId == nullptr)
        return PLANG_FAILURE;
    // The text after the "IMEI:" prefix.
    size_t n = ulen(g_devInfo.devId);
    // For "IMEI:1234" n is 9 and skip is 5, which leaves four characters. A text shorter than the
    // prefix is skipped whole, so n - skip cannot wrap below zero.
    size_t skip = n < 5 ? n : 5;
    PLang_Char *bytes = nullptr;
    uint32_t len = 0;
    DM_Status st = PLang_UString_getBytes(g_devInfo.devId + skip, static_cast<uint32_t>(n - skip),
                                          PLANG_CHARSET_UTF8, &bytes, &len);
    if (st != PLANG_OK) {
        free(bytes);
        return st;
    }
    *out = bytes;
    return PLANG_OK;
}

DM_Status PDS_DMIVLayer_GetUserAgent(char **out) { return userAgent(out, true); }
DM_Status PDS_DMAdaptor_GetUserAgent(char **out) { return userAgent(out, true); }
// The same line as the other two, but without the device id.
DM_Status PDS_DMAdaptor_GetDownloadUserAgent(char **out) { return userAgent(out, false); }

} // extern "C"
