// Server-alerted notifications: the input is the raw package 0; a parsed
// one is checked against two accounts, one of them its own when the
// identifier says "dmsrv".
#include "PDS_ISyncSAN.h"

#include <stdlib.h>
#include <string.h>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size > 4096)
        return 0;
    auto *raw = static_cast<uint8_t *>(malloc(size + 1));
    if (raw == nullptr)
        return 0;
    memcpy(raw, data, size);
    auto *san = static_cast<PDS_ISyncSAN *>(calloc(1, sizeof(PDS_ISyncSAN)));
    if (PDS_ISyncSAN_processSAN(raw, static_cast<uint32_t>(size), san) == 0) {
        static PLang_UChar id[] = {'d', 'm', 's', 'r', 'v', 0}, other[] = {'o', 't', 'h', 'e', 'r', 0};
        static PLang_UChar password[] = {'p', 'w', 0}, nonce[] = {'b', 'm', '9', 'u', 'Y', '2', 'U', '=', 0};
        PDS_DMProfile accounts[2] = {};
        accounts[0].pwcServerID = other;
        accounts[1].pwcServerID = id;
        for (PDS_DMProfile &a : accounts) {
            a.pwcServerAuthSecret = password;
            a.pwcServerNonce = nonce;
        }
        PDS_DMProfile *list[2] = {&accounts[0], &accounts[1]};
        PDS_DMProfileList l{2, list};
        const PDS_DMProfile *found = nullptr;
        PDS_ISyncSAN_verify(san, &l, &found);
        PDS_ISyncSAN_checkDigest(san, password, nullptr);
    }
    PDS_ISyncSAN_destroySANContent(san);
    return 0;
}
