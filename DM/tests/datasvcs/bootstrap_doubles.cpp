/*
 * Answers the FOTA setting proxy and device fact calls with preset or fixed values and keeps what
 * they were given in one process-wide Record. Tests clear it with reset(), set the statuses to be
 * returned, run the bootstrap and then read the call order and the packages through rec(). The
 * functions are weak symbols, so a normal definition linked into the same test wins and nothing is
 * recorded here for that function.
 */
#include "bootstrap_doubles.hpp"

#include <cstdlib>
#include <cstring>

#include "PDS_DMIVLayer.h"
#include "PDS_FOTASettingSvc.h"

namespace bootdbl {

const char kDeviceId[] = "990001234567890";
const char kSwVersion[] = "SW-7.1";

namespace {
Record g_rec;
std::basic_string<PLang_UChar> g_version;

// Keeps the low byte of each unit up to the terminating zero, so only plain ASCII text comes
// through unchanged. Null gives an empty string.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    while (s != nullptr && *s != 0)
        out.push_back(static_cast<char>(*s++));
    return out;
}
} // namespace

Record &rec() { return g_rec; }
void reset() { g_rec = Record(); }

} // namespace bootdbl

struct PDS_FOTASettingSvc {
    int unused;
};

// The real proxy replaces these where a test links it (the FOTA server
// service's package manager does).
extern "C" {

__attribute__((weak)) DM_Status PDS_FOTASettingSvc_createIns(PDS_FOTASettingSvc **proxy)
{
    bootdbl::rec().calls.push_back("fota create");
    // On a preset failure *proxy is left unwritten.
    if (bootdbl::rec().createStatus != 0)
        return bootdbl::rec().createStatus;
    *proxy = static_cast<PDS_FOTASettingSvc *>(calloc(1, sizeof(PDS_FOTASettingSvc)));
    return 0;
}

__attribute__((weak)) DM_Status PDS_FOTASettingSvc_destroy(PDS_FOTASettingSvc *proxy)
{
    bootdbl::rec().calls.push_back("fota destroy");
    free(proxy);
    return 0;
}

__attribute__((weak)) DM_Status PDS_FOTASettingSvc_deletePkgInfo(PDS_FOTASettingSvc *, uint16_t packageId)
{
    bootdbl::rec().calls.push_back("fota delete " + std::to_string(packageId));
    return 7; // no package yet: the bootstrap goes on
}

__attribute__((weak)) DM_Status PDS_FOTASettingSvc_setPkgInfo(PDS_FOTASettingSvc *, PDS_FOTAPkgInfo *p)
{
    using bootdbl::narrow;
    bootdbl::rec().calls.push_back("fota set");
    bootdbl::rec().packages.push_back({p->usPkgID, p->dmProfileId, p->askCountBeforeDownload,
                                       p->askIntervalBeforeDownload, p->askTimeoutBeforeDownload,
                                       p->askCountBeforeInstall, p->askIntervalBeforeInstall,
                                       p->askTimeoutBeforeInstall, p->severity, p->mandatory, p->fwType, p->execType,
                                       p->eDldType, narrow(p->pkgName), narrow(p->nodeName), narrow(p->pkgVersion),
                                       narrow(p->promptBeforeDownload), narrow(p->promptBeforeInstall)});
    // The package has been recorded by now even when a failure status is preset.
    return bootdbl::rec().setStatus;
}

// The integration layer's device information is the custom layers' where a
// test links those (dm_custom).
__attribute__((weak)) DM_Status PDS_DMIVLayer_getDeviceId(PLang_Char **out, uint8_t *outFlag)
{
    bootdbl::rec().calls.push_back("device id");
    *outFlag = 0;
    *out = strdup(bootdbl::kDeviceId);
    return 0;
}

// Adds no entry to calls, so exact call lists need not allow for it. The pointer belongs to
// g_version and lasts until the next call rebuilds it.
__attribute__((weak)) const PLang_UChar *PDS_DMIVLayer_getCurrSWversion(void)
{
    bootdbl::g_version.clear();
    for (const char *c = bootdbl::kSwVersion; *c != 0; ++c)
        bootdbl::g_version.push_back(static_cast<PLang_UChar>(*c));
    return bootdbl::g_version.c_str();
}

} // extern "C"
