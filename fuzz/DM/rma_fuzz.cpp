// Server messages (XML) read by the SyncML reader and run through the
// message adapter, the engine and a test plug-in, whatever they hold.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "PDS_IRMAdapter.h"
#include "dm_doubles.hpp"
#include "me_doubles.hpp"

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Chunk files of large objects land under a private root.
    std::string root = dmtest::makeRoot();
    std::string dir = root + "/data/data/com.quenor.android.dmclient";
    std::string mk = "mkdir -p '" + dir + "'";
    return system(mk.c_str()) == 0 ? 0 : 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    PDS_ISyncMsg *received = metest::parseXml(data, size);
    if (received == nullptr)
        return 0;
    metest::reset();
    metest::PluginScript s;
    s.root = metest::desc("DevInfo", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE | PDS_ME_CMD_ADD, PDS_ME_FORMAT_NODE,
                          {metest::desc("Mod", PDS_ME_CMD_GET | PDS_ME_CMD_REPLACE, 3),
                           metest::desc(nullptr, 0x3f, 3, {}, PDS_ME_SCOPE_DYNAMIC)},
                          0, nullptr);
    s.gone = {"gone"};
    metest::setPlugin(0x5010001, s);
    int service = 0, session = 0;
    PDS_IME *me = nullptr;
    PDS_IRMAdapter *rma = nullptr;
    PDS_ISyncMsg *reply = nullptr;
    if (PDS_ME_createMEInstance(&service, reinterpret_cast<const PLang_UChar *>(u"srv"), &me) == 0 &&
        PDS_RMAdapter_createRMA(reinterpret_cast<PDS_ISession *>(&session), me, nullptr, &rma) == 0 && PDS_ISyncMsg_createMessage(&reply) == 0 &&
        reply->SyncBody != nullptr) {
        PDS_IRMAdapter_processMessage(rma, received, reply);
        for (int i = 0; i < 50 && PDS_IRMAdapter_getState(rma) == PDS_RMA_ENGINE_RUNNING; ++i) {
            uint32_t id = PDS_IME_isWait(me) ? PDS_ME_EVT_APP_SILENT : PDS_ME_EVT_CONTINUE;
            PDS_IME_handleEvent(me, PPMS_SvrSvcEvent_create(PPMS_EVT_SERVICE_REQUEST, id, 0));
        }
        // The adapter owns both messages once it has them: it frees them
        // itself when the server aborts or sends only statuses, and holds
        // them otherwise.
        reply = nullptr;
        received = nullptr;
    }
    PDS_ISyncMsg_destroyMsg(metest::takeReply());
    PDS_IRMAdapter_destroyRMA(rma);
    PDS_IME_destroyMEInstance(me);
    metest::reset();
    PDS_ISyncMsg_destroyMsg(reply);
    PDS_ISyncMsg_destroyMsg(received);
    return 0;
}
