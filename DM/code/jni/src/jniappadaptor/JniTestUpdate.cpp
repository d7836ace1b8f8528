// The test firmware update of startUpdate, in the test builds of the
// library only: the package placed as "temp.app" in the data directory is
// copied into the download file and installed as if it had been downloaded.
// It runs on the DM thread, like every other request, because the download
// there appends to the same file.
#include "JniInternal.h"

#include <cstdio>
#include <cstdlib>

#include "PDS_PortingAdaptor.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PPMS_Framework.h"

namespace {

const char kFn[] = "Fota_Update_Stub";

// The copy moves in blocks of this size.
const size_t kBlock = 1000;

DM_Status runTestUpdate(void *, void *, void *)
{
    JLOGI("%s Entered %s", kFn, kFn);
    PLang_Char *path = nullptr;
    if (PIO_DataDir_getPath("temp.app", &path) != PLANG_OK || path == nullptr) {
        JLOGE("%s: no data directory", kFn);
        return PLANG_FAILURE;
    }
    FILE *in = fopen(path, "rb");
    PLang_String_destoryString(path);
    if (in == nullptr) {
        JLOGE("%s: no temp.app: nothing copied, no update", kFn);
        return PLANG_FAILURE;
    }
    uint64_t total = 0;
    bool ok = fseek(in, 0, SEEK_END) == 0;
    long size = ok ? ftell(in) : -1;
    ok = ok && size >= 0 && fseek(in, 0, SEEK_SET) == 0;
    JLOGI("%s Total=%ld", kFn, size);
    // The download file starts over with the package.
    PDS_FOTAAdaptor_initDownload();
    uint8_t block[kBlock];
    while (ok && total < static_cast<uint64_t>(size)) {
        size_t n = fread(block, 1, sizeof block, in);
        if (n == 0)
            break;
        if (PDS_FOTAAdaptor_writeDownloadedContent(block, static_cast<uint32_t>(n)) != 0) {
            ok = false;
            break;
        }
        total += n;
        JLOGI("%s dataread=%u", kFn, static_cast<unsigned>(n));
    }
    fclose(in);
    uint64_t written = 0;
    PDS_FOTAAdaptor_getDownloadedPkgsize(&written);
    JLOGI("%s New File Size=%llu", kFn, static_cast<unsigned long long>(written));
    if (!ok || PDS_FOTAAdaptor_setExpectedPackageSize(total) != 0) {
        JLOGE("%s: package not copied: no update", kFn);
        return PLANG_FAILURE;
    }
    PDS_FOTAAdaptor_startFotaUpdate(nullptr);
    return PLANG_OK;
}

} // namespace

extern "C" DM_Status jniappadaptor_startTestUpdate(void)
{
    auto *ev = static_cast<PPMS_CallbackEvent *>(calloc(1, sizeof(PPMS_CallbackEvent)));
    if (ev == nullptr)
        return PLANG_E_NO_MEMORY;
    ev->type = PPMS_EVT_CALLBACK;
    ev->function = runTestUpdate;
    // A refused post frees the record.
    return PPMS_ISvrMgr_postToServer(PPMS_PLUGIN_DMSVR, reinterpret_cast<PPMS_SvrSvcEvent *>(ev));
}
