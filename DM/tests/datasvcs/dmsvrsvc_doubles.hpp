// Recording stand-ins for the session manager, the sync stack and the
// bootstrap, which the DM server service hands events to.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PDS_DMProfile.h"

namespace svrdbl {

struct Record {
    std::vector<std::string> calls;      // "create", "destroy", "event 2001", "reset", "san", "bootstrap", "provision",
                                         // "me 2009", "acl info", "acl rename", "acl add"
    void *service = nullptr;             // what createSessionMgr was given
    std::string sanMessage;              // the raw notification's bytes
    uint32_t sanLength = 0, sanKind = 0;
    uintptr_t sanReserved = 1;           // the request's and buffer's zero words, or-ed
    void *sanStack = nullptr;
    void *syncStack = nullptr;           // a real sync stack handed out in place of the handle
    uint8_t bootstrapDone = 0;           // what the bootstrap reports
    uint32_t bootstrapStatus = 0;
    uint32_t provisionStatus = 0;
    uint8_t provisionMode = 0;
    PDS_DMProfile *provisioned = nullptr; // taken; the test frees it
    void *proxyProfile = nullptr;
    bool engine = false;                 // a session (and so an engine) is running
    uint32_t aclStatus = 0;              // what the security manager reports
    std::vector<std::string> aclServerIds; // payload word 0 of each security-manager call
};

Record &rec();
void reset();
// The handle createSessionMgr hands out, and the sync stack behind it.
void *sessionMgrHandle();
void *syncStackHandle();
void *engineHandle();

} // namespace svrdbl
