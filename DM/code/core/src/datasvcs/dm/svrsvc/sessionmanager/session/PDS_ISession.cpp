// The DM session's handling of server messages.
#include "PDS_ISession.h"

#include "PLang_UString.h"
#include "PUtil_LinkList.h"

extern "C" DM_Status ISession_getHeaderStatus(PDS_ISyncBody *body, PDS_ICommand **out)
{
    if (body == nullptr || out == nullptr)
        return PDS_SESSION_E_CORRUPTED;
    *out = nullptr;
    // The server may put its statuses in any order; only CmdRef "0" answers
    // the client's SyncHdr.
    static const PLang_UChar kHeaderRef[] = {'0', 0};
    uint32_t size = 0;
    if (body->statusList != nullptr)
        PUtil_LinkList_getSize(body->statusList, &size);
    for (uint32_t i = 0; i < size; ++i) {
        void *element = nullptr;
        if (PUtil_LinkList_get(body->statusList, i, &element) != 0 || element == nullptr)
            continue;
        auto *c = static_cast<PDS_ICommand *>(element);
        if (c->type == PDS_CMD_STATUS && c->CmdRef != nullptr &&
            PLang_UString_equals(c->CmdRef, PLANG_TO_END, kHeaderRef, PLANG_TO_END)) {
            *out = c;
            return 0;
        }
    }
    return PDS_SESSION_E_CORRUPTED;
}
