// The DM porting adaptor: what the engine asks of the device — time, free
// space, the access point, device information and the permission to use a
// data connection. Java answers through the JNI adaptor; everything here
// runs on the DM thread.
#include <sys/statvfs.h>

#include <cstdlib>
#include <ctime>

#include "CustomUtil.h"
#include "JniAppAdaptor.h"
#include "MHA_ILogger.h"
#include "PDS_PortingAdaptor.h"
#include "PLang_Status.h"

using dmcustom::uascii;

namespace {

// Core events to Java.
const uint32_t kCanStartDataSession = 1014u;
const uint32_t kSetApn = 1021u;
const uint32_t kUnsetApn = 1022u;

// The number travels in the pointer argument itself, so no record is allocated and none has to be
// freed.
void coreEvent(uint32_t id, uintptr_t value) { jniappadaptorHandleAppResp(nullptr, id, reinterpret_cast<void *>(value)); }

} // namespace

namespace dmcustom {

// Multiplies the blocks open to unprivileged processes by the fragment size: 1000 blocks of 4096
// give 4096000. Both factors are widened first, so the product is not cut to 32 bits where the
// fields are that narrow. On an empty path or a failed statvfs the value behind out stays as it
// was.
bool freeBytes(const std::string &path, uint64_t *out)
{
    struct statvfs fs;
    if (path.empty() || statvfs(path.c_str(), &fs) != 0)
        return false;
    *out = static_cast<uint64_t>(fs.f_bavail) * static_cast<uint64_t>(fs.f_frsize);
    return true;
}

} // namespace dmcustom

extern "C" {

void PDS_DMAdaptor_kickDog(void) {}

DM_Status PDS_DMAdaptor_getNAPName(void) { return PLANG_FAILURE; }

// The name is not looked at: each request gets id 1.
DM_Status PDS_DMAdaptor_getNAPID(const PLang_UChar *, uint16_t *out)
{
    if (out == nullptr)
        return PLANG_E_NULL;
    *out = 1;
    return PLANG_OK;
}

uint32_t PDS_DMAdaptor_isFreeSpaceAvailable(uint64_t bytes)
{
    uint64_t free = 0;
    if (!dmcustom::freeBytes(dmcustom::dataDirPath(""), &free)) {
        DM_LOG(MHA_MODULE_DM, MHA_LEVEL_ERROR, "free space of the data directory unknown");
        // Unknown space counts as none, so the caller sees a refusal.
        return 0;
    }
    // Strictly less: 4096 bytes asked with exactly 4096 free are refused.
    return bytes < free ? 1u : 0u;
}

void PDS_DMAdaptor_SessionStartIntimation(uint32_t type) { coreEvent(kSetApn, type); }
void PDS_DMAdaptor_canStartDataSession(void) { coreEvent(kCanStartDataSession, 4); }
void PDS_DMAdaptor_SessionStopIntimation(void) { coreEvent(kUnsetApn, 0); }

DM_Status PDS_DMAdaptor_GetDevInfo(PDS_DMDevInfoRecord *record)
{
    if (record == nullptr)
        return PLANG_E_NULL;
    // The slots start as null, so one that is not filled reaches the record as null. The order of
    // the slots is the contract with the answering side.
    PLang_UChar *answer[4] = {nullptr, nullptr, nullptr, nullptr};
    jniappadaptorHandleGenericAppRequest(answer, static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVINFO));
    record->devId = answer[0];
    record->manufacturer = answer[1];
    record->model = answer[2];
    record->language = answer[3];
    record->dmVersion = uascii("1.2");
    return PLANG_OK;
}

DM_Status PDS_DMAdaptor_GetDevDetail(PDS_DMDevDetailRecord *record)
{
    if (record == nullptr)
        return PLANG_E_NULL;
    // As in GetDevInfo, the pointers move into the record without a copy and nothing is freed
    // here. The length and depth limits are fixed below, not asked for.
    PLang_UChar *answer[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
    jniappadaptorHandleGenericAppRequest(answer, static_cast<int32_t>(JNIAPPADAPTOR_REQ_DEVDETAIL));
    record->uriMaxDepth = uascii("16");
    record->uriMaxTotalLength = uascii("255");
    record->uriMaxSegmentLength = uascii("31");
    record->deviceType = answer[0];
    record->oem = answer[1];
    record->fwVersion = answer[2];
    record->swVersion = answer[3];
    record->hwVersion = answer[4];
    record->largeObjectSupport = 1;
    return PLANG_OK;
}

int64_t PDS_DMAdaptor_GetCurrentSystemTime(void) { return static_cast<int64_t>(time(nullptr)); }

} // extern "C"
