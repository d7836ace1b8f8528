// The proxy profile store when memory runs out, in SQLite's manner: with
// one profile stored, a run of adding, reading, listing, naming and
// deleting is repeated with the k-th allocation failing (and, in the second
// pass, every one after it) until a run makes fewer than k. Every entry
// must answer success, its failure (1) or the registry's no-memory status,
// the store must answer after the run, and everything is freed (the
// AddressSanitizer build's leak check). SQLite keeps its own allocator.
#include "PComm_ProxySettingSvc.h"
#include "PLang_Status.h"
#include "PPMS_IRegistrySvc.h"
#include "allocfail.h"
#include "dm_doubles.hpp"

#include <climits>
#include <gtest/gtest.h>

#include <stdlib.h>
#include <string>

namespace {

// Widens a plain string to a zero-ended text on the C heap that the caller must free. The one
// extra element of calloc is the terminator: "8080" gives five elements, the last of them 0.
PLang_UChar *dup(const char *s)
{
    size_t n = 0;
    while (s[n] != 0)
        ++n;
    auto *out = static_cast<PLang_UChar *>(calloc(n + 1, sizeof(PLang_UChar)));
    // Going through unsigned char keeps a byte above 0x7F from being sign-extended in the wider
    // element.
    for (size_t i = 0; i < n; ++i)
        out[i] = static_cast<unsigned char>(s[i]);
    return out;
}

// Sets the five texts and leaves the other fields as the caller zeroed them. It allocates, so it
// has to run before allocfail_arm, or its own requests would be counted and could be the ones that
// fail.
void fill(PComm_ProxyInfo &r, const char *name)
{
    r.name = dup(name);
    r.address = dup("10.0.0.1");
    r.port = dup("8080");
    r.userName = dup("user");
    r.password = dup("secret");
}

bool allowed(DM_Status st)
{
    return st == 0 || st == 1 || st == PLANG_E_NO_MEMORY || st == PPMS_REG_E_NO_MEMORY;
}

// The statuses start at 1, so a run that returns before its calls cannot pass for a success in the
// check of the full run.
struct Outcome {
    DM_Status add = 1, get = 1, all = 1, name = 1, remove = 1;
    DM_Status after = 1;
};

// Runs one round on a store of its own. With k = 0 nothing is made to fail and the round just
// counts allocations into made, which may be null when the caller has no use for the count.
Outcome runOnce(long k, bool persistent, long *made)
{
    std::string root = dmtest::makeRoot();
    PPMS_IRegistrySvc *reg = nullptr;
    PComm_ProxySettingSvc *svc = nullptr;
    Outcome o;
    if (PPMS_IRegistrySvc_createIns(&reg) != 0 || PComm_ProxySettingSvc_createIns(&svc) != 0)
        return o;
    svc->registry = reg;
    PComm_ProxyInfo first{}, second{};
    fill(first, "first");
    fill(second, "second");
    // Stored before arming, so reading, naming and deleting have a profile to work on even when
    // the add of the second one fails. The call also fills first.id, which those entries need.
    EXPECT_EQ(0u, PComm_ProxySettingSvc_addProfile(svc, &first));
    PComm_ProxyInfo *back = nullptr;
    PComm_ProxyInfoList *list = nullptr;
    PLang_UChar *name = nullptr;

    // LONG_MAX is a count the run does not reach, so k = 0 counts without failing anything.
    allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
    // The five calls go on whatever the earlier ones answered, so with persistent set and k = 1
    // all of them run without memory. Deleting comes last because the read and the name lookup
    // need the first profile.
    o.add = PComm_ProxySettingSvc_addProfile(svc, &second);
    o.get = PComm_ProxySettingSvc_getProfilebyID(svc, first.id, &back);
    o.all = PComm_ProxySettingSvc_getAllProfiles(svc, &list);
    o.name = PDS_ProxySettingSvc_getProfileNameFromId(svc, first.id, &name);
    o.remove = PComm_ProxySettingSvc_deleteProfileByID(svc, first.id);
    // Disarmed before any check or clean-up, so that these have memory again and do not add to the
    // count.
    long n = allocfail_disarm();
    if (made != nullptr)
        *made = n;

    // EXPECT and not ASSERT: the function returns a value, and the releases below must still run
    // after a mismatch.
    if (o.get == 0) {
        EXPECT_NE(nullptr, back);
    }
    PComm_ProxySettingSvc_destroyProxyInfo(back);
    PComm_ProxySettingSvc_destroyProxyInfoList(list);
    free(name);
    PComm_ProxyInfoList *afterList = nullptr;
    // Asked with memory available again. If the second add failed and the delete went through, the
    // store is empty and the answer is PCOMM_PROXY_E_NONE, which is why the test accepts that
    // status beside 0.
    o.after = PComm_ProxySettingSvc_getAllProfiles(svc, &afterList);
    PComm_ProxySettingSvc_destroyProxyInfoList(afterList);
    // The caller keeps the texts of both records, whether or not the add succeeded.
    PComm_ProxySettingSvc_freeProfileStrings(&first);
    PComm_ProxySettingSvc_freeProfileStrings(&second);
    // The service holds a pointer to the registry, so it goes first, then the registry, and last
    // the directory with its files.
    PComm_ProxySettingSvc_destroy(svc);
    PPMS_IRegistrySvc_destroyIns(reg);
    dmtest::removeTree(root);
    return o;
}

} // namespace

TEST(ProxyAllocFail, EveryEntryAnswersItsStatusAndTheStoreStaysUsable)
{
    long total = 0;
    // The full run must succeed throughout; its count is the upper bound of k for both passes.
    Outcome full = runOnce(0, false, &total);
    ASSERT_EQ(0u, full.add);
    ASSERT_EQ(0u, full.get);
    ASSERT_EQ(0u, full.all);
    ASSERT_EQ(0u, full.name);
    ASSERT_EQ(0u, full.remove);
    ASSERT_EQ(0u, full.after);
    // Guards against a counter that sees nothing: with total 0 the loops below would not run and
    // the test would pass empty.
    ASSERT_GT(total, 10);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            // Each k gets a fresh store, so damage from one failing run cannot hide in or spill
            // into the next.
            Outcome o = runOnce(k, persistent != 0, nullptr);
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            EXPECT_TRUE(allowed(o.add)) << at << ": add " << o.add;
            EXPECT_TRUE(allowed(o.get)) << at << ": get " << o.get;
            EXPECT_TRUE(allowed(o.all)) << at << ": list " << o.all;
            EXPECT_TRUE(allowed(o.name)) << at << ": name " << o.name;
            EXPECT_TRUE(allowed(o.remove)) << at << ": delete " << o.remove;
            EXPECT_TRUE(o.after == 0 || o.after == PCOMM_PROXY_E_NONE) << at << ": list after " << o.after;
        }
}

// An add that fails part-way keeps none of its writes: afterwards the store
// lists the first profile alone, and the same profile adds as if never tried.
TEST(ProxyAllocFail, AFailedAddLeavesNoHalfOfItsProfile)
{
    // Like runOnce, but with the add alone inside the armed stretch, so total counts the
    // allocations of one add. If the set-up fails, listed stays 0, which neither branch of the
    // check below accepts.
    auto addUnder = [](long k, bool persistent, long *made) {
        std::string root = dmtest::makeRoot();
        PPMS_IRegistrySvc *reg = nullptr;
        PComm_ProxySettingSvc *svc = nullptr;
        DM_Status add = 1;
        uint32_t listed = 0;
        DM_Status again = 1;
        if (PPMS_IRegistrySvc_createIns(&reg) == 0 && PComm_ProxySettingSvc_createIns(&svc) == 0) {
            svc->registry = reg;
            PComm_ProxyInfo first{}, second{}, retry{};
            fill(first, "first");
            fill(second, "second");
            // A separate record with the same texts, so that the second try does not depend on
            // what the failed add left in second.
            fill(retry, "second");
            EXPECT_EQ(0u, PComm_ProxySettingSvc_addProfile(svc, &first));
            allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
            add = PComm_ProxySettingSvc_addProfile(svc, &second);
            long n = allocfail_disarm();
            if (made != nullptr)
                *made = n;
            PComm_ProxyInfoList *list = nullptr;
            if (PComm_ProxySettingSvc_getAllProfiles(svc, &list) == 0 && list != nullptr)
                listed = list->count;
            PComm_ProxySettingSvc_destroyProxyInfoList(list);
            // Tried again after a failure only, since after a success the name would be refused as
            // a duplicate. Then again keeps its 1 and is not checked.
            if (add != 0) {
                EXPECT_EQ(0u, second.id) << "a failed add gives no id";
                again = PComm_ProxySettingSvc_addProfile(svc, &retry);
            }
            PComm_ProxySettingSvc_freeProfileStrings(&first);
            PComm_ProxySettingSvc_freeProfileStrings(&second);
            PComm_ProxySettingSvc_freeProfileStrings(&retry);
        }
        PComm_ProxySettingSvc_destroy(svc);
        PPMS_IRegistrySvc_destroyIns(reg);
        dmtest::removeTree(root);
        struct {
            DM_Status add;
            uint32_t listed;
            DM_Status again;
        } r{add, listed, again};
        return r;
    };
    long total = 0;
    ASSERT_EQ(0u, addUnder(0, false, &total).add);
    ASSERT_GT(total, 10);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            auto r = addUnder(k, persistent != 0, nullptr);
            EXPECT_TRUE(allowed(r.add)) << at << ": add " << r.add;
            // The first profile is always there, so a completed add lists 2 and a failed one 1.
            // The retry answering 0 shows that the name was not left claimed, which the list alone
            // would not reveal.
            if (r.add == 0) {
                EXPECT_EQ(2u, r.listed) << at;
            } else {
                EXPECT_EQ(1u, r.listed) << at;
                EXPECT_EQ(0u, r.again) << at << ": the same profile again " << r.again;
            }
        }
}

// A deletion that fails part-way keeps the whole profile: its id, its
// stored form and its name's claim are all still there, row for row (read
// with the sqlite3 tool); one that goes through leaves what a deletion with
// memory to spare leaves.
TEST(ProxyAllocFail, AFailedDeleteLeavesTheWholeProfile)
{
    struct Run {
        DM_Status remove = 1;
        std::string before, after;
    };
    // Stores two profiles and arms the delete of the first alone. The second stays, so the dumps
    // also show whether a neighbour's rows were touched.
    auto deleteUnder = [](long k, bool persistent, long *made) {
        Run r;
        std::string root = dmtest::makeRoot();
        PPMS_IRegistrySvc *reg = nullptr;
        PComm_ProxySettingSvc *svc = nullptr;
        if (PPMS_IRegistrySvc_createIns(&reg) == 0 && PComm_ProxySettingSvc_createIns(&svc) == 0) {
            svc->registry = reg;
            char *path = nullptr;
            PPMS_IRegistrySvc_getDbPath(&path);
            std::string db = path != nullptr ? path : "";
            free(path);
            // Dumps the whole table as text. The fixed order makes two dumps comparable as
            // strings, and hex makes the binary values printable. It is called outside the armed
            // stretch.
            auto rows = [&db] {
                return dmtest::sqliteCli(db, "\"select path, keyId, hex(value) from registry_table order by path, "
                                             "keyId;\"");
            };
            PComm_ProxyInfo first{}, second{};
            fill(first, "first");
            fill(second, "second");
            EXPECT_EQ(0u, PComm_ProxySettingSvc_addProfile(svc, &first));
            EXPECT_EQ(0u, PComm_ProxySettingSvc_addProfile(svc, &second));
            r.before = rows();
            allocfail_arm(k > 0 ? k : LONG_MAX, persistent ? 1 : 0);
            r.remove = PComm_ProxySettingSvc_deleteProfileByID(svc, first.id);
            long n = allocfail_disarm();
            if (made != nullptr)
                *made = n;
            r.after = rows();
            PComm_ProxySettingSvc_freeProfileStrings(&first);
            PComm_ProxySettingSvc_freeProfileStrings(&second);
        }
        PComm_ProxySettingSvc_destroy(svc);
        PPMS_IRegistrySvc_destroyIns(reg);
        dmtest::removeTree(root);
        return r;
    };
    long total = 0;
    Run full = deleteUnder(0, false, &total);
    ASSERT_EQ(0u, full.remove);
    // If a full delete changed nothing, the two expected outcomes could not be told apart. The
    // search for "dm/proxy" then makes sure that the dump holds profile rows and is not empty or
    // an error text.
    ASSERT_NE(full.before, full.after);
    ASSERT_NE(std::string::npos, full.before.find("dm/proxy")) << full.before;
    ASSERT_GT(total, 2);
    for (int persistent = 0; persistent < 2; ++persistent)
        for (long k = 1; k <= total; ++k) {
            const std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
            Run r = deleteUnder(k, persistent != 0, nullptr);
            EXPECT_TRUE(allowed(r.remove)) << at << ": delete " << r.remove;
            // Dumps of different runs can be compared because each run builds the same two
            // profiles in a fresh store. The result must equal one of the two whole states, so a
            // half-deleted profile matches neither.
            EXPECT_EQ(r.remove == 0 ? full.after : full.before, r.after) << at;
        }
}
