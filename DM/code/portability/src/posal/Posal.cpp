// Start and end of the portability layer and the platform error mapping.
#include "Posal.h"
#include "PLang_Boolean.h"
#include "PLang_Charset.h"
#include "PLang_Integer.h"
#include "PLang_Status.h"
#include "PLang_String.h"

#include <errno.h>
#include <stdlib.h>

namespace {

// The layer's state: one thread (the DM thread) starts and stops it.
uint32_t gPosalStarts;
// Set once every part has started, unlike gPosalStarts, which is raised before the work begins.
bool gPosalStarted;
uint32_t gPLangStarts;
DM_Status gLastFileError;
PLang_Char *gVersion;
PLang_Char *gFullVersion;

// A short name of 13 characters and a build code of 7.
const char kVersion[] = "DMTALVO_R2.10";
const char kFullVersion[] = "B100721";
// sizeof includes the terminating zero, hence 13 + 1 and 7 + 1. Changing a version text to another
// length stops the build here.
static_assert(sizeof kVersion == 14 && sizeof kFullVersion == 8, "version string lengths");

struct Step {
    DM_Status (*start)();
    DM_Status (*stop)();
};

// The language layer's start order; stopped in reverse.
const Step kPLangSteps[] = {
    {PLang_Charset_initCharset, PLang_Charset_uninitCharset},
    {PLang_Boolean_initBoolean, PLang_Boolean_uninitBoolean},
    {PLang_Integer_initInteger, PLang_Integer_uninitInteger},
    {PLang_Long_initLong, PLang_Long_uninitLong},
    {PLang_Locale_initLocale, PLang_Locale_uninitLocale},
};
constexpr uint32_t kPLangStepCount = sizeof kPLangSteps / sizeof kPLangSteps[0];

// Used by both the failed start and the normal stop. free accepts null, so it also works when one
// or both copies were never made.
void freeVersions()
{
    free(gVersion);
    free(gFullVersion);
    gVersion = gFullVersion = nullptr;
}

} // namespace

extern "C" {

DM_Status PLang_initPLang(void)
{
    // Nested starts are counted and need matching stops; the first one does the work.
    if (gPLangStarts++ > 0)
        return PLANG_OK;
    for (uint32_t i = 0; i < kPLangStepCount; ++i) {
        DM_Status st = kPLangSteps[i].start();
        if (st != PLANG_OK) {
            // Stops the steps that did start, last first, and not the one that failed: a failure
            // at index 2 stops 1, then 0.
            while (i-- > 0)
                kPLangSteps[i].stop();
            // Clears the count so that a later call runs the steps again instead of reporting
            // success.
            gPLangStarts = 0;
            return st;
        }
    }
    return PLANG_OK;
}

DM_Status PLang_uninitPLang(void)
{
    // The zero test comes first so that an extra stop cannot wrap the unsigned count.
    if (gPLangStarts == 0 || --gPLangStarts > 0)
        return PLANG_OK;
    PLang_Locale_uninitLocale();
    PLang_System_uninitDeviceInfo();
    PLang_Long_uninitLong();
    PLang_Integer_uninitInteger();
    PLang_Boolean_uninitBoolean();
    PLang_Charset_uninitCharset();
    return PLANG_OK;
}

DM_Status Posal_initPosal(void)
{
    // A repeated start is refused before it is counted, so one Posal_uninitPosal call ends the
    // layer after a successful start.
    if (gPosalStarted)
        return PLANG_E_ALREADY_STARTED;
    if (gPosalStarts++ > 0)
        return PLANG_OK;
    // All parts are attempted even if an earlier one fails. The statuses are joined with OR, so
    // after several failures the returned value can be a mixture rather than one defined code.
    DM_Status lang = PLang_initPLang();
    DM_Status io = PIO_initPIO();
    DM_Status svc = PSvc_initPSvc();
    DM_Status copied = PLang_String_createString(kVersion, PLANG_TO_END, &gVersion) |
                       PLang_String_createString(kFullVersion, PLANG_TO_END, &gFullVersion);
    if ((lang | io | svc | copied) != PLANG_OK) {
        PSvc_uninitPSvc();
        PIO_uninitPIO();
        // PLang_initPLang has already undone its own steps if it failed; stopping it here is for
        // the case where another part failed.
        if (lang == PLANG_OK)
            PLang_uninitPLang();
        freeVersions();
        gPosalStarts = 0;
        return lang | io | svc | copied;
    }
    gPosalStarted = true;
    return PLANG_OK;
}

DM_Status Posal_uninitPosal(void)
{
    if (gPosalStarts == 0 || --gPosalStarts > 0)
        return PLANG_OK;
    // Services and file access go down before the language layer, the reverse of the start order.
    PSvc_uninitPSvc();
    PIO_uninitPIO();
    PLang_uninitPLang();
    freeVersions();
    gPosalStarted = false;
    return PLANG_OK;
}

DM_Status Posal_mapPlatformErrToPosal(int32_t platformError)
{
    // Unlike the plain mapping, this also records the status for Posal_getLastFileError, and
    // success overwrites an earlier error.
    DM_Status st = Posal_platformErrToStatus(platformError);
    gLastFileError = st;
    return st;
}

DM_Status Posal_platformErrToStatus(int32_t platformError)
{
    DM_Status st;
    switch (platformError) {
    case 0:
        st = PLANG_OK;
        break;
    // -1 is the usual failure return of a system call rather than an errno value; it joins the
    // general file errors.
    case -1:
    case EPERM:
    case EINTR:
    case EIO:
    case EACCES:
    case EFAULT:
    case ENOTDIR:
    case EISDIR:
    case EINVAL:
    case ETXTBSY:
    case EROFS:
    case EMLINK:
    case ELOOP:
        st = PLANG_E_FILE;
        break;
    case EBADF:
    case EFBIG:
        st = PLANG_E_FILE_HANDLE;
        break;
    case ENAMETOOLONG:
        st = PLANG_E_FILE_NAME_TOO_LONG;
        break;
    case EEXIST:
        st = PLANG_E_FILE_EXISTS;
        break;
    case ENOENT:
        st = PLANG_E_FILE_NOT_FOUND;
        break;
    case ENOSPC:
        st = PLANG_E_NO_SPACE;
        break;
    case EBUSY:
        st = PLANG_E_FILE_BUSY;
        break;
    case ENOTEMPTY:
        st = PLANG_E_DIR_NOT_EMPTY;
        break;
    case ENOMEM:
        st = PLANG_E_NO_MEMORY;
        break;
    default:
        st = PLANG_FAILURE;
        break;
    }
    return st;
}

DM_Status Posal_getLastFileError(void) { return gLastFileError; }

// Hands out the layer's own copy: the caller must not free it, and it is gone after
// Posal_uninitPosal. Before the start the text is null, still with PLANG_OK.
DM_Status PLang_System_getVersion(const PLang_Char **text)
{
    if (text != nullptr)
        *text = gVersion;
    return PLANG_OK;
}

DM_Status PLang_System_getFullVersion(const PLang_Char **text)
{
    if (text != nullptr)
        *text = gFullVersion;
    return PLANG_OK;
}

DM_Status POS_setIShell(void *) { return PLANG_OK; }
void *POS_getIShell(void) { return nullptr; }
void *POS_createInstance(uint32_t) { return nullptr; }
DM_Status PLang_PluignContextReturnOK(void) { return PLANG_OK; }
DM_Status PLang_HeapMalloc_initHeapMalloc(void) { return PLANG_OK; }
DM_Status PLang_HeapMalloc_uninitHeapMalloc(void) { return PLANG_OK; }
int signalHandler(int signal) { return signal; }

} // extern "C"
