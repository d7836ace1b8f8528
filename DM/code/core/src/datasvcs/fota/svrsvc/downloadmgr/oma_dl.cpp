// The descriptor parse as the download manager asks for it: the record,
// then the summary for the user with the times from installParam.
#include <cstdlib>
#include <cstring>

#include "MHA_ILogger.h"
#include "PDS_OmaDL.h"

namespace {

// A decimal prefix, saturating at 32 bits.
uint32_t decimalPrefix(const char *s)
{
    // The sum is kept in 64 bits and checked after each digit, so it is at most 4294967295 before
    // the next multiplication and cannot wrap. "120;x" gives 120, "4294967296" gives 4294967295,
    // and a text that starts with no digit gives 0.
    uint64_t v = 0;
    for (; *s >= '0' && *s <= '9'; ++s) {
        v = v * 10 + static_cast<uint64_t>(*s - '0');
        if (v > UINT32_MAX)
            return UINT32_MAX;
    }
    return static_cast<uint32_t>(v);
}

uint32_t numberAfterEquals(const char *s)
{
    const char *eq = std::strchr(s, '=');
    return eq != nullptr ? decimalPrefix(eq + 1) : 0;
}

bool startsWith(const char *s, const char *prefix) { return std::strncmp(s, prefix, std::strlen(prefix)) == 0; }

} // namespace

extern "C" {

void OMADL_getDLandUpdateTimeinSecs(const char *installParam, uint32_t *downloadTime, uint32_t *installTime)
{
    // Each output that was passed is zeroed before anything can return, so a missing or unknown
    // text reads as 0 seconds.
    if (downloadTime != nullptr)
        *downloadTime = 0;
    if (installTime != nullptr)
        *installTime = 0;
    if (installParam == nullptr || downloadTime == nullptr || installTime == nullptr)
        return;
    // The order of the two parts is fixed:
    // "estimatedDownloadTimeInSecs=120;estimatedInstallTimeInSecs=300" gives 120 and 300. A text
    // that starts with the install part leaves both at 0.
    if (!startsWith(installParam, "estimatedDownloadTimeInSecs"))
        return;
    *downloadTime = numberAfterEquals(installParam);
    const char *rest = std::strchr(installParam, ';');
    if (rest == nullptr)
        return;
    ++rest;
    if (startsWith(rest, "estimatedInstallTimeInSecs"))
        *installTime = numberAfterEquals(rest);
}

DM_Status OMADL_ParseDD(OMADL_DDBuffer *buffer, const char *path, OMADL_DDSummary *summary)
{
    DM_LOG(MHA_MODULE_FOTA, 5, "Entering OMADL_ParseDD()");
    if (buffer == nullptr || path == nullptr || summary == nullptr)
        return 0;
    // When the parse fails, the summary, the parsed flag and the path are left as they were.
    DM_Status st = DM_OMA_OTA_xmlDd_parse(path, &buffer->dd);
    if (st != OMADL_OK)
        return st;
    const OMADL_DD &dd = buffer->dd;
    summary->name = dd.entries[OMADL_DD_NAME].value;
    summary->vendor = dd.entries[OMADL_DD_VENDOR].value;
    summary->size = dd.size;
    summary->type = dd.entries[OMADL_DD_TYPE].value;
    summary->description = dd.entries[OMADL_DD_DESCRIPTION].value;
    DM_LOG(MHA_MODULE_FOTA, 4, "PDS_DldMgr_fillDD_UserInfo(): name:%s, Vender name: %s, Size: %d,  Type: %s, Desxription: %s",
           summary->name, summary->vendor, static_cast<int>(summary->size), summary->type, summary->description);
    OMADL_getDLandUpdateTimeinSecs(dd.entries[OMADL_DD_INSTALLPARAM].value, &summary->downloadTime,
                                   &summary->installTime);
    // The flag is set only once the record is filled. The path is kept as a pointer, so the
    // caller's string has to live as long as the buffer uses it.
    buffer->parsed = 1;
    buffer->path = path;
    return OMADL_OK;
}

} // extern "C"
