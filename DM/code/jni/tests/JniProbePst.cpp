// The app-form profile of core event 1026 for the probes (its header and the
// app-tools agent's cannot meet in one file).
#include <cstdlib>
#include <cstring>

#include "PDS_DMProfileViewer.h"

extern "C" void *JniProbe_pstProfile(void)
{
    auto *p = static_cast<PDS_PSTProfileInfo *>(calloc(1, sizeof(PDS_PSTProfileInfo)));
    p->pcName = strdup("App \xF0\x9F\x98\x80");
    p->pcServerID = strdup("srv");
    p->pcServerAuthName = strdup("user");
    p->pcServerAuthSecret = strdup("s3cret");
    p->pcServerAuthData = strdup("n0nce");
    p->pcClientAuthSecret = strdup("cl1ent");
    p->pcServerAddr = strdup("http://127.0.0.1/dm");
    p->serverAuthType = 2;
    p->clientAuthType = 1;
    p->locked = 1;
    return p;
}

extern "C" void JniProbe_freePstProfile(void *p) { PDS_DMProfileViewer_destroyPSTProfileInfo(static_cast<PDS_PSTProfileInfo *>(p)); }
