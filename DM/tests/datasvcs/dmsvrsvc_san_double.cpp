// The recording sync stack's notification entry, apart from the other
// doubles so that a test can run the real sync stack in its place.
#include "dmsvrsvc_doubles.hpp"

#include <cstdlib>

#include "PDS_ISessionMgr.h"

extern "C" DM_Status PDS_ISyncStk_handleSAN(PDS_ISyncStk *stk, PDS_ISyncStk_SANRequest *request)
{
    auto &r = svrdbl::rec();
    r.calls.push_back("san");
    r.sanStack = stk;
    PDS_ISyncStk_SANBuffer *b = request->buffer;
    r.sanMessage.assign(reinterpret_cast<const char *>(b->message), b->length);
    r.sanLength = b->length;
    r.sanKind = b->kind;
    r.sanReserved = request->reserved | b->reserved[0] | b->reserved[1];
    free(b->message);
    free(b);
    return 9;
}
