// The sync stack's notification entry on a real profile store: only a
// notification signed for a stored account reaches the session manager.
#include "PDS_ISyncSession.h"
#include "dmsettings_fixture.hpp"

#include <gtest/gtest.h>

#include "command_util.hpp"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>
#include <vector>

namespace {
// Stands in for the session manager so that the sync stack can be watched from outside: a
// notification the stack accepts comes back through PDS_ISessionMgr_handleSAN and leaves its
// session id in g_queued. The fixture opens the store, then creates the stack over it. A test
// stores accounts, passes signed bytes through hand(), and checks both the returned status and the
// queue.
std::vector<uint16_t> g_queued; // session ids the session manager was handed
void *g_manager = nullptr;
} // namespace

DM_Status PDS_ISessionMgr_handleSAN(PDS_ISessionMgr *sm, const PDS_ISyncSAN *san)
{
    // The manager is only an address here, that of an int in the fixture; the stack must hand back
    // the same pointer it was created with.
    EXPECT_EQ(g_manager, sm);
    g_queued.push_back(san->sessionId);
    return 0;
}

namespace {

const char kNonce[] = "bm9uY2UtMTIz";

std::string notification(const std::string &serverId, const std::string &password, unsigned session)
{
    return dmtest_cmd::signedNotification(DM_TEST_SERVER, serverId, password, kNonce, session);
}

class SyncStkSan : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_queued.clear();
        g_manager = &manager;
        ASSERT_EQ(0u, PDS_SyncStk_createSyncStk(&manager, &stk));
    }
    void TearDown() override
    {
        PDS_ISyncStk_destroySyncStack(stk);
        dmset::Store::TearDown();
    }
    void store(const std::string &serverId)
    {
        PDS_DMProfile p;
        dmset::fill(p, serverId, serverId + "-name");
        // fill() has already set a nonce, which is freed before its pointer is overwritten. The
        // stored nonce must be kNonce, because notification() signs with it.
        free(p.pwcServerNonce);
        p.pwcServerNonce = dmset::ustr(kNonce);
        int32_t isNew = -1;
        ASSERT_EQ(0u, PDS_DMSettingSvrSvc_setProfile(&p, &isNew));
        PDS_DMProfile_clear(&p);
    }
    DM_Status hand(const std::string &bytes)
    {
        auto *b = static_cast<PDS_ISyncStk_SANBuffer *>(calloc(1, sizeof(PDS_ISyncStk_SANBuffer)));
        // The extra byte keeps the request above zero for empty input; length still counts the
        // real bytes only.
        b->message = static_cast<uint8_t *>(malloc(bytes.size() + 1));
        memcpy(b->message, bytes.data(), bytes.size());
        b->length = static_cast<uint32_t>(bytes.size());
        b->kind = 1;
        PDS_ISyncStk_SANRequest r = {0, b};
        return PDS_ISyncStk_handleSAN(stk, &r);
    }
    int manager = 0;
    PDS_ISyncStk *stk = nullptr;
};

TEST_F(SyncStkSan, OnlyANotificationSignedForAStoredAccountIsQueued)
{
    // Correctly signed, yet refused with 1 because the store is empty. Its id 0x1111 must also be
    // missing from the queue at the end.
    EXPECT_EQ(1u, hand(notification("dmsrv", "srvpass", 0x1111))) << "no account stored yet";
    store("other");
    store("dmsrv");
    // The wrong password differs only in the case of its last letter and the unknown server only
    // by a trailing 2, so a comparison that ignores case or stops at a prefix would be noticed.
    struct Case {
        const char *name;
        std::string bytes;
        DM_Status status;
    } cases[] = {
        {"signed for its account", notification("dmsrv", "srvpass", 0xBEEF), 0},
        {"another password", notification("dmsrv", "srvpasS", 0x2222), 1},
        {"an unknown server", notification("dmsrv2", "srvpass", 0x3333), 1},
        {"too short", std::string(23, '\x01'), 1},
    };
    for (const Case &c : cases)
        EXPECT_EQ(c.status, hand(c.bytes)) << c.name;
    // Comparing the whole queue proves that the refused notifications never got through; as their
    // ids differ, a failure shows which one did.
    EXPECT_EQ(std::vector<uint16_t>{0xBEEF}, g_queued);
}

} // namespace
