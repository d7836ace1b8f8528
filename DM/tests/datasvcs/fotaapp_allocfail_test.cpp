// The FOTA app-tools agent when memory runs out, in SQLite's manner: one run
// of a command or of a service's answers, again and again with the k-th
// allocation failing, until a run makes fewer than k. Each run answers or
// fails without losing track of an event: every indication is delivered
// once or released once, in order; the AddressSanitizer build's leak check
// covers every run.
#include <algorithm>

#include "allocfail.h"
#include "fotaapp_fixture.hpp"

namespace {

using namespace fotaapp;

class FotaAgentAllocFail : public FotaAgent {
protected:
    // The stand-ins record without allocating while a countdown runs.
    void reserve()
    {
        g_seen.offers.reserve(64);
        g_seen.sent.reserve(64);
        g_seen.freed.reserve(64);
        g_seen.offered.reserve(64);
        arrivals_.reserve(64);
    }
    void clearSeen()
    {
        g_seen.offers.clear();
        g_seen.sent.clear();
        g_seen.freed.clear();
        g_seen.offered.clear();
    }
    PPMS_SvrSvcEvent *event(uint32_t id, uint16_t type)
    {
        allocfail::Pause quiet;
        return PPMS_SvrSvcEvent_create(type, id, 2);
    }
};

TEST_F(FotaAgentAllocFail, PendingRequestsAnswerOnceOrFail)
{
    storePending("First", 1, 3, 2);
    storePending("Second", 2, 4, 0);
    storePending("Third", 2, 5, 1);
    reserve();
    bool finished = false;
    long runs = 0;
    for (long k = 1; k < 10000 && !finished; ++k, ++runs) {
        clearSeen();
        PPMS_SvrSvcEvent *command = commandEvent(101, 0, 2);
        allocfail::arm(k);
        DM_Status st = handle(command);
        allocfail::disarm();
        finished = !allocfail::failed();
        ASSERT_LE(g_seen.sent.size(), 1u) << k;
        if (g_seen.sent.empty()) {
            EXPECT_NE(st, 0u) << "nothing answered is a failure: " << k;
            continue;
        }
        EXPECT_EQ(g_seen.sent[0].coreEventId, 1018u) << k;
        if (g_seen.sent[0].hasRecord) {
            EXPECT_EQ(g_seen.sent[0].info.count, 3u) << k;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(runs, 3) << "the command allocates in more than three places";
    ASSERT_EQ(g_seen.sent.size(), 1u);
    EXPECT_TRUE(g_seen.sent[0].hasRecord);
}

TEST_F(FotaAgentAllocFail, HeldIndicationsAreDeliveredOrReleasedOnce)
{
    reserve();
    bool finished = false;
    long runs = 0;
    for (long k = 1; k < 10000 && !finished; ++k, ++runs) {
        stop();
        start();
        ASSERT_EQ(sendCommand(103, 0), 0u);
        clearSeen();
        PPMS_SvrSvcEvent *first = event(3010, PPMS_EVT_INDICATION);
        PPMS_SvrSvcEvent *second = event(3052, PPMS_EVT_INDICATION);
        PPMS_SvrSvcEvent *answer = event(3028, PPMS_EVT_ANSWER);
        allocfail::arm(k);
        PDS_FotaAppToolsAgent_FOTASvcCallback(agent_, first);
        PDS_FotaAppToolsAgent_FOTASvcCallback(agent_, second);
        PDS_FotaAppToolsAgent_FOTASvcCallback(agent_, answer);
        allocfail::disarm();
        finished = !allocfail::failed();
        stop();
        std::vector<uint32_t> delivered;
        for (const Offer &o : g_seen.offers)
            if (o.eventId != 0)
                delivered.push_back(o.eventId);
        for (uint32_t id : {3010u, 3052u}) {
            auto n = std::count(delivered.begin(), delivered.end(), id) +
                     std::count(g_seen.freed.begin(), g_seen.freed.end(), id);
            EXPECT_EQ(n, 1) << id << " at " << k;
        }
        if (delivered.size() == 2) {
            EXPECT_EQ(delivered, (std::vector<uint32_t>{3010, 3052})) << k;
        }
    }
    EXPECT_TRUE(finished);
    EXPECT_GT(runs, 3) << "holding and delivering allocate in more than three places";
}

} // namespace
