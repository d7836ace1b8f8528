// The DM session's reading of server messages.
#include <gtest/gtest.h>

#include <vector>

#include "PDS_ISession.h"
#include "syncml_test_util.hpp"

namespace {

using syncml_test::u;

// Builds a body of Status commands for each case and checks that ISession_getHeaderStatus returns
// the very command whose CmdRef is 0, or fails with a null result. With CmdRefs 3 and 0, the
// second command added is expected.
TEST(SessionMessage, TheHeaderStatusIsTheOneWithCmdRefZeroWhereverItStands)
{
    struct Case {
        const char *name;
        std::vector<const char16_t *> cmdRefs; // of the body's statuses, in order; null: none
        int expected;                          // index of the header status, -1: corrupted
    } cases[] = {
        {"first", {u"0", u"3"}, 0},
        {"after a command's status", {u"3", u"0"}, 1},
        {"only command statuses", {u"2", u"3"}, -1},
        {"a status without CmdRef", {nullptr}, -1},
        {"empty body", {}, -1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PDS_ISyncBody *body = nullptr;
        ASSERT_EQ(0u, PDS_ISyncBody_create(&body));
        std::vector<PDS_ICommand *> added;
        for (const char16_t *ref : c.cmdRefs) {
            PDS_ICommand *s = syncml_test::command(PDS_CMD_STATUS, u"9", 1);
            if (ref != nullptr)
                PDS_ICommand_setCmdRef(s, u(ref));
            PDS_ISyncBody_addCommand(body, s);
            added.push_back(s);
        }
        // Starts as a non-null dummy, so the null expected on failure must have been written by
        // the call.
        PDS_ICommand *found = reinterpret_cast<PDS_ICommand *>(1);
        DM_Status st = ISession_getHeaderStatus(body, &found);
        if (c.expected < 0) {
            EXPECT_EQ(st, PDS_SESSION_E_CORRUPTED);
            EXPECT_EQ(found, nullptr);
        } else {
            EXPECT_EQ(st, 0u);
            // Compares addresses, so an equal status at another position would not pass.
            EXPECT_EQ(found, added[c.expected]);
        }
        PDS_ISyncBody_destroy(body);
    }
    // A null body must give the same error as a body without a header status.
    PDS_ICommand *found = nullptr;
    EXPECT_EQ(ISession_getHeaderStatus(nullptr, &found), PDS_SESSION_E_CORRUPTED);
}

} // namespace
