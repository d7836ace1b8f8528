// The service object in this process: how it answers for its interface and a
// local caller, which is this process itself.
#include <gtest/gtest.h>

#include <binder/Parcel.h>
#include <unistd.h>

#include "MiscAgentService.h"
#include "MiscPartition.h"

using namespace android;
using miscagent::IMiscAgent;
using miscagent::MiscAgentService;

namespace {

// The lookup matches the whole descriptor, case included: the names tried below are empty, one
// character short, one too long, and in lower case, and each must give null.
TEST(MiscAgentLocal, FindsItselfOnlyUnderItsOwnDescriptor) {
    sp<MiscAgentService> agent = new MiscAgentService();
    EXPECT_EQ(agent->getInterfaceDescriptor(), String16("MiscAgent"));
    EXPECT_EQ(agent->queryLocalInterface(String16("MiscAgent")).get(), static_cast<IInterface*>(agent.get()));
    for (const char* other : {"", "MiscAgen", "MiscAgentX", "miscagent"}) {
        SCOPED_TRACE(other);
        EXPECT_EQ(agent->queryLocalInterface(String16(other)), nullptr);
    }
}

TEST(MiscAgentLocal, LocalTransactionFollowsTheSameRules) {
    // The skip returns from the test here, before the scratch root is created, so nothing is left
    // to remove.
    if (geteuid() != 0) GTEST_SKIP() << "a local caller is this process; the rule lets root through";
    misc_test::ScratchRoot root;
    root.create();
    root.fill();
    sp<MiscAgentService> agent = new MiscAgentService();

    Parcel bad;
    bad.writeInterfaceToken(String16("Other"));
    Parcel reply;
    // On a local binder, transact runs the handler directly in this thread and rewinds the parcel
    // first, so the token just written is read from its start.
    EXPECT_EQ(agent->transact(IMiscAgent::MISC_AGENT_WIPE_DATA, bad, &reply), -1);
    EXPECT_EQ(reply.dataSize(), 0u);
    // The refusal must come before any write, so the partition still holds its fill.
    EXPECT_EQ(root.read(), misc_test::untouched());

    Parcel good;
    good.writeInterfaceToken(String16("MiscAgent"));
    // The same reply parcel is used again; the refused call left it empty, so the first int read
    // below is this call's answer.
    ASSERT_EQ(agent->transact(IMiscAgent::MISC_AGENT_WIPE_DATA, good, &reply), NO_ERROR);
    EXPECT_EQ(reply.readInt32(), 1);
    misc_test::expectWipeMessage(root.read());
    root.remove();
}

}  // namespace
