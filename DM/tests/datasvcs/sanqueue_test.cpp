// The notification queue read back from reg.db through the sqlite3 tool and
// a struct decoder.
#include <cstdio>
#include <vector>

#include "PDS_DMSanSettings.h"
#include "dmsettings_fixture.hpp"

namespace {

using dmset::fill;
using Lines = std::vector<std::string>;

// Word 0 of the indications sent, in order: session id in the low 16 bits, profile id above.
std::vector<uintptr_t> g_sent;

// Takes the place of the server session's send function. It owns the event, so it destroys it
// whether or not it was recorded.
DM_Status recordSend(void *, PPMS_SvrSvcEvent *event)
{
    if (event->type == PDS_SAN_KIND_INDICATION && event->eventId == PDS_SAN_IND_FIRST)
        g_sent.push_back(event->payload[0]);
    PPMS_SvrSvcEvent_destroy(event);
    return 0;
}

// Calls the queue functions directly on the test thread, without a DM task. state_ plays the part
// of the session state, and results are read from the stored blob and from g_sent.
class SanQueue : public dmset::Store {
protected:
    void SetUp() override
    {
        dmset::Store::SetUp();
        g_sent.clear();
        state_.send = recordSend;
        // Stored in this order on a fresh store, srv.a gets profile id 1 and srv.b id 2, which the
        // expected lines and the replacing calls below rely on.
        profile("srv.a", 1, 1);
        profile("srv.b", 1, 1);
    }
    // Stores (id 0) or replaces a profile with the given UI permissions.
    void profile(const std::string &serverId, uint32_t background, uint32_t informative, uint16_t id = 0,
                 uint8_t alerts = 1)
    {
        PDS_DMProfile p;
        fill(p, serverId, "name." + serverId);
        p.profileId = id;
        p.allowBackgroundUIMode = background;
        p.allowInformativeUIMode = informative;
        p.allowServerAlerts = alerts;
        int32_t isNew = 0;
        ASSERT_EQ(PDS_DMSettingSvrSvc_setProfile(&p, &isNew), 0u);
        PDS_DMProfile_clear(&p);
    }
    DM_Status insert(const char *serverId, uint16_t session, uint8_t ui = PDS_SAN_UI_BACKGROUND,
                     uint8_t initiator = 0)
    {
        PDS_ISyncSAN san;
        // Fields not set below stay zero.
        memset(&san, 0, sizeof san);
        // The structure only borrows the caller's string; the cast is there because its field is
        // not const.
        san.serverId = const_cast<PLang_Char *>(reinterpret_cast<const PLang_Char *>(serverId));
        san.sessionId = session;
        san.uiMode = ui;
        san.initiator = initiator;
        return PDS_DMSanSettings_InsertSan(&state_, &san);
    }
    // The slots in use as the decoder reads them, and the blob's size.
    Lines queue()
    {
        // Without a stored row the decoder gets an empty line and answers "size=0", which is how a
        // test sees that nothing was written.
        std::string hex = sql("select hex(value) from registry_table where path='./16777216/16908288/DM/SESSIONMGR'"
                              " and keyId=2 and keyType=9;");
        std::string cmd = "echo '" + hex.substr(0, hex.find('\n')) + "' | python3 " DM_SAN_DECODER;
        Lines out;
        FILE *f = popen(cmd.c_str(), "r");
        char line[256];
        while (f != nullptr && fgets(line, sizeof line, f) != nullptr) {
            std::string l(line);
            // Drops the newline that fgets keeps.
            l.pop_back();
            out.push_back(l);
        }
        if (f != nullptr)
            pclose(f);
        return out;
    }
    // `count` background notifications of srv.a, sessions 1 to count.
    void fillQueue(uint16_t count)
    {
        for (uint16_t s = 1; s <= count; ++s)
            ASSERT_EQ(insert("srv.a", s), 0u);
    }
    // The line expected for an entry of srv.a made by insert with its defaults. a(7) is
    // "srv.a/7/1/0x10/0/1/1": profile 1, background, no retries, and a sixth field of 1 because
    // the initiator is 0.
    static std::string a(int session, int retry = 0) { return "srv.a/" + std::to_string(session) + "/1/0x10/" +
                                                               std::to_string(retry) + "/1/1"; }
    // All zero means no session is running; SetUp adds the send function.
    PDS_DMSanSessionState state_ = {};
};

TEST_F(SanQueue, TheFirstEntryTakesSlotZeroAndIndicatesOnce)
{
    ASSERT_EQ(insert("srv.b", 0x1234, PDS_SAN_UI_INFORMATIVE, PDS_SAN_INITIATOR_MASK), 0u);
    ASSERT_EQ(insert("srv.a", 7), 0u);
    // 0x1234 is 4660. Passing the initiator mask gives 0 in the sixth field, where the default of
    // 0 gives 1.
    EXPECT_EQ(queue(), (Lines{"srv.b/4660/2/0x20/0/0/1", a(7), "size=800"}));
    ASSERT_EQ(g_sent.size(), 1u);
    // Only the entry that found the queue empty was indicated: session 0x1234 of profile 2, or
    // 0x00021234.
    EXPECT_EQ(g_sent[0], 0x1234u | (2u << 16));
}

TEST_F(SanQueue, ARepeatLeavesItsPlaceAndLandsLast)
{
    struct Case {
        const char *what;
        uint16_t queued, repeat;
        std::vector<int> order;
        // The first insert into the empty queue accounts for one. A second comes only when the
        // repeat was the head, because another entry then takes its place.
        size_t indications;
    } cases[] = {
        {"slot 2 of five", 5, 3, {1, 2, 4, 5, 3}, 1},
        {"last of five", 5, 5, {1, 2, 3, 4, 5}, 1},
        {"slot 9 of ten", 10, 10, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}, 1},
        {"slot 2 of ten", 10, 3, {1, 2, 4, 5, 6, 7, 8, 9, 10, 3}, 1},
        {"slot 0 of three", 3, 1, {2, 3, 1}, 2},
    };
    for (const Case &c : cases) {
        // Deletes the stored queue so that the session numbers and slots of a case start afresh.
        sql("delete from registry_table where path like '%SESSIONMGR';");
        g_sent.clear();
        fillQueue(c.queued);
        // The head's retries do not follow a repeat of it.
        ASSERT_EQ(PDS_DMSanSettings_UpdateSanInfo(), 0u);
        ASSERT_EQ(insert("srv.a", c.repeat), 0u) << c.what;
        Lines expected;
        // Session 1 was the head when the retry was counted, so it carries 1 unless it is the one
        // repeated, which starts again at 0. For five queued and 3 repeated that is a(1, 1), a(2),
        // a(4), a(5), a(3). Entries that close the gap gain no retry.
        for (int s : c.order)
            expected.push_back(a(s, s == 1 && c.repeat != 1 ? 1 : 0));
        expected.push_back("size=800");
        EXPECT_EQ(queue(), expected) << c.what;
        EXPECT_EQ(g_sent.size(), c.indications) << c.what;
    }
    // The indication of a repeated head names the new head.
    EXPECT_EQ(g_sent.back(), 2u | (1u << 16));
}

TEST_F(SanQueue, AnEleventhNotificationIsRefusedAndTheQueueKept)
{
    fillQueue(10);
    Lines before = queue();
    // Ten entries are the limit. The comparison below covers content and order, so a refused
    // insert must not push out or move an older entry.
    EXPECT_EQ(insert("srv.b", 99), PDS_SAN_E_REFUSED);
    EXPECT_EQ(queue(), before);
}

TEST_F(SanQueue, DroppingTheHeadCountsARetryForEntriesThatMove)
{
    fillQueue(3);
    ASSERT_EQ(PDS_DMSanSettings_UpdateSanInfo(), 0u);
    ASSERT_EQ(PDS_DMSanSettings_UpdateSanInfo(), 0u);
    uint32_t count = 0;
    ASSERT_EQ(PDS_DMSanSettings_GetSanRetryCount(&count), 0u);
    EXPECT_EQ(count, 2u);
    ASSERT_EQ(PDS_DMSanSettings_ResetSanInfo(), 0u);
    // The head's two retries go with it; the two that move up have 1 each.
    EXPECT_EQ(queue(), (Lines{a(2, 1), a(3, 1), "size=800"}));
    // Not a plain query: it drops the head and then tells whether an entry is left. Session 3
    // moves up a second time and still shows retry count 1.
    EXPECT_EQ(PDS_DMSanSettings_isNextSanExists(), 1);
    EXPECT_EQ(queue(), (Lines{a(3, 1), "size=800"}));
    EXPECT_EQ(PDS_DMSanSettings_isNextSanExists(), 0);
    // The blob stays in the registry at its full size with no slot in use, unlike the "size=0" of
    // a queue that was never stored.
    EXPECT_EQ(queue(), (Lines{"size=800"}));
    EXPECT_EQ(PDS_DMSanSettings_isFirstSanExists(), 0);
}

TEST_F(SanQueue, DeletingAProfilesEntriesKeepsTheOthersInOrder)
{
    ASSERT_EQ(insert("srv.a", 1), 0u);
    ASSERT_EQ(insert("srv.a", 2), 0u);
    ASSERT_EQ(insert("srv.b", 3), 0u);
    ASSERT_EQ(insert("srv.a", 4), 0u);
    ASSERT_EQ(insert("srv.b", 5), 0u);
    ASSERT_EQ(PDS_DMSanSettings_DeleteSanInfo(1), 0u);
    // Both entries move up and keep retry count 0, so removal by profile does not count as a retry
    // the way dropping the head does.
    EXPECT_EQ(queue(), (Lines{"srv.b/3/2/0x10/0/1/1", "srv.b/5/2/0x10/0/1/1", "size=800"}));
}

TEST_F(SanQueue, UiModesFollowTheProfilesPermissions)
{
    struct Case {
        // 0 refuses that mode, 1 keeps it and 2 raises it to user interaction, 0x30. A header that
        // already asks for 0x30 passes even with both set to 0.
        uint32_t background, informative;
        // The UI mode as the notification gives it; 0x00 is treated as background and stored as
        // 0x10.
        uint8_t header;
        const char *stored; // UI mode kept, or null when refused
    } cases[] = {
        {1, 1, 0x00, "0x10"}, {1, 1, 0x10, "0x10"}, {2, 1, 0x10, "0x30"}, {0, 1, 0x10, nullptr},
        {0, 1, 0x20, "0x20"}, {1, 2, 0x20, "0x30"}, {1, 0, 0x20, nullptr}, {0, 0, 0x30, "0x30"},
    };
    for (const Case &c : cases) {
        sql("delete from registry_table where path like '%SESSIONMGR';");
        profile("srv.a", c.background, c.informative, 1);
        DM_Status st = insert("srv.a", 42, c.header);
        Lines q = queue();
        if (c.stored == nullptr) {
            EXPECT_EQ(st, PDS_SAN_E_REFUSED);
            // The row was deleted above, so "size=0" shows that a refused insert writes no queue
            // at all.
            EXPECT_EQ(q, Lines{"size=0"}) << c.background << c.informative << int(c.header);
        } else {
            EXPECT_EQ(st, 0u);
            EXPECT_EQ(q, (Lines{"srv.a/42/1/" + std::string(c.stored) + "/0/1/1", "size=800"}))
                << c.background << c.informative << int(c.header);
        }
    }
    // Unknown servers and servers without alerts are refused.
    profile("srv.b", 1, 1, 2, 0);
    EXPECT_EQ(insert("srv.b", 1), PDS_SAN_E_REFUSED);
    EXPECT_EQ(insert("srv.unknown", 1), PDS_SAN_E_REFUSED);
    EXPECT_EQ(insert("srv.aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa", 1), PDS_SAN_E_REFUSED);
}

TEST_F(SanQueue, TheFirstEntryIsCheckedAgainstTheProfileAsItIsNow)
{
    ASSERT_EQ(insert("srv.a", 1), 0u);
    ASSERT_EQ(insert("srv.b", 2), 0u);
    // Background now prompts: the copy becomes user interaction, the queue stays.
    profile("srv.a", 2, 1, 1);
    PDS_DMSanInfo entry;
    ASSERT_EQ(PDS_DMSanSettings_getFirstSanInfo(&entry), 0u);
    EXPECT_EQ(entry.uiMode, PDS_SAN_UI_INTERACTION);
    EXPECT_EQ(entry.sessionId, 1);
    EXPECT_EQ(entry.profileId, 1);
    // Still 0x10 in the store: the raised mode is worked out for the copy at each reading, so a
    // later change of the profile takes effect too.
    EXPECT_EQ(queue()[0], a(1));
    EXPECT_EQ(PDS_DMSanSettings_isFirstSanExists(), 1);
    // Background now refused: the head is dropped for the next valid one.
    profile("srv.a", 0, 1, 1);
    EXPECT_EQ(PDS_DMSanSettings_getFirstSanInfo(&entry), PDS_SAN_E_REFUSED);
    EXPECT_EQ(PDS_DMSanSettings_isFirstSanExists(), 1);
    // srv.b has moved into slot 0 and so carries retry count 1.
    EXPECT_EQ(queue(), (Lines{"srv.b/2/2/0x10/1/1/1", "size=800"}));
}

TEST_F(SanQueue, TheRunningSessionsOwnNotificationIsNotQueuedAgain)
{
    ASSERT_EQ(insert("srv.a", 1), 0u);
    state_.sessionRunning = 1;
    state_.startedFromSan = 1;
    // Reports success although nothing is added or indicated; to the sender it looks like an
    // accepted notification.
    EXPECT_EQ(insert("srv.a", 1), 0u);
    EXPECT_EQ(queue(), (Lines{a(1), "size=800"}));
    EXPECT_EQ(g_sent.size(), 1u);
    // A different session id of the same server is queued as usual while the session runs.
    ASSERT_EQ(insert("srv.a", 2), 0u);
    EXPECT_EQ(queue(), (Lines{a(1), a(2), "size=800"}));
}

} // namespace

namespace {

TEST_F(SanQueue, WithoutAServerSessionTheIndicationFailsAndTheEntryStays)
{
    state_.send = nullptr;
    // The entry is stored before the indication is sent, so an error here does not mean that the
    // queue is unchanged.
    EXPECT_NE(insert("srv.a", 1), 0u);
    EXPECT_EQ(queue(), (Lines{a(1), "size=800"}));
}

} // namespace
