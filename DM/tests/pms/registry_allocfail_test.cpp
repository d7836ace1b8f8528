// The registry when memory runs out, in SQLite's manner: one representative
// session of registry work is run again and again, the k-th allocation
// failing in run k (the registry's own, the standard library's and
// SQLite's, through its allocator hook), until a run makes fewer than k.
// Every entry must answer success or its no-memory status, leave the
// service usable, and store all of an operation or nothing of it; the
// AddressSanitizer build's leak check covers every run.
#include <climits>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "PPMS_IRegistrySvc.h"
#include "PLang_Status.h"
#include "allocfail.h"
#include "dm_doubles.hpp"
#include "sqlite_allocfail.hpp"

namespace {

const char16_t kKeep[] = u"keep";
const char16_t kTx[] = u"tx";
const char16_t kOldA[] = u"old/a";
// No value is set in "old/b" itself, so the rename below also has to reach a row two levels down
// whose middle folder holds no row.
const char16_t kOldBC[] = u"old/b/c";
const char16_t kOld[] = u"old";
const char16_t kNew[] = u"new";
const char kServer[] = "server-1";
constexpr uint32_t kBigLength = 3000;

// Casting reuses the literal's own storage, so a call inside the countdown allocates nothing for
// its argument. It relies on PLang_UChar being a 16-bit unit like char16_t.
const PLang_UChar *U(const char16_t *s) { return reinterpret_cast<const PLang_UChar *>(s); }

// What one run did: each field is the status an entry answered.
struct Outcome {
    // The statuses start at 1, which must differ from PLANG_OK: an entry the session skipped then
    // reads as not successful, and expectedRows() expects no row from it.
    DM_Status create = 1, base = 1, keep = 1, set1 = 1, set2 = 1;
    DM_Status tx = 1, begin = 1, txSet[3] = {1, 1, 1}, commit = 1;
    DM_Status oldA = 1, oldBC = 1, setA = 1, setBC = 1, oldF = 1, rename = 1;
    DM_Status get = 1, keys = 1, folders = 1, data = 1, path = 1, name = 1, parent = 1, remove = 1;
    int exists = 0;
    uint32_t getLength = 0, keyCount = 0, folderCount = 0, dataCount = 0;
    bool getMatches = false;
    // The first entry whose answer was not allowed, for the report.
    const char *bad = nullptr;
    DM_Status badStatus = 0;
};

// Static storage, filled in SetUp() before the countdown is armed. session() stores it and
// expectedRows() reads it back as the reference.
uint8_t g_big[kBigLength];

// Keeps the first disallowed answer and ignores later ones, which may only follow from it. Success
// is accepted everywhere. It stores the pointer to the text, not a copy, so nothing is allocated
// here; callers must pass literals.
void check(Outcome &r, const char *what, DM_Status st, std::initializer_list<DM_Status> allowed)
{
    if (st == PLANG_OK || r.bad != nullptr)
        return;
    for (DM_Status a : allowed)
        if (st == a)
            return;
    r.bad = what;
    r.badStatus = st;
}

// The folder entries answer this code when memory runs out. Creating the service, getRegFolder and
// getParent have PLANG_E_NO_MEMORY instead, so the lists passed to check() are not
// interchangeable.
constexpr DM_Status kNoMem = PPMS_REG_E_NO_MEMORY;

// The session, allocating nothing itself between the arm and the disarm
// but through the entries under test. The handles it leaves open are
// closed by finish() after the countdown is off.
struct Handles {
    // Handles stay null until an entry fills them, and runOnce() passes them all to the destroy
    // calls, null or not.
    PPMS_IRegistrySvc *svc = nullptr;
    PPMS_IRegFolder *base = nullptr, *keep = nullptr, *tx = nullptr, *a = nullptr, *bc = nullptr, *old = nullptr,
                    *parent = nullptr;
};

// Gives up early only when there is no service or no base folder. After another failure it goes
// on, and each later block is guarded by the status of the handle it needs, so one run also shows
// how the remaining entries behave after a failure.
void session(Outcome &r, Handles &h)
{
    r.create = PPMS_IRegistrySvc_createIns(&h.svc);
    // Opening the database may hand SQLite's own result code through, so createIns has a second
    // permitted answer.
    check(r, "createIns", r.create, {PLANG_E_NO_MEMORY, static_cast<DM_Status>(SQLITE_NOMEM)});
    if (r.create != PLANG_OK)
        return;
    r.base = PPMS_IRegistrySvc_getRegFolder(h.svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &h.base);
    check(r, "getRegFolder", r.base, {PLANG_E_NO_MEMORY});
    if (r.base != PLANG_OK)
        return;

    r.keep = PPMS_IRegFolder_getFolderByPath(h.base, U(kKeep), &h.keep);
    check(r, "getFolderByPath", r.keep, {kNoMem});
    if (r.keep == PLANG_OK) {
        // sizeof counts the closing zero of "server-1", so 9 - 1 = 8 bytes are stored.
        r.set1 = PPMS_IRegFolder_setValue(h.keep, 1, 7, kServer, sizeof kServer - 1);
        check(r, "setValue 1", r.set1, {kNoMem});
        r.set2 = PPMS_IRegFolder_setValue(h.keep, 2, 8, g_big, kBigLength);
        check(r, "setValue 2", r.set2, {kNoMem});
    }

    // Three keys in one transaction; after a failure the caller rolls back,
    // and a transaction that SQLite ended on its own fails what follows.
    r.tx = PPMS_IRegFolder_getFolderByPath(h.base, U(kTx), &h.tx);
    check(r, "getFolderByPath tx", r.tx, {kNoMem});
    if (r.tx == PLANG_OK) {
        r.begin = begin_transaction(h.tx);
        check(r, "begin_transaction", r.begin, {kNoMem});
        if (r.begin == PLANG_OK) {
            bool failed = false;
            for (uint32_t i = 0; i < 3; ++i) {
                // Key i + 1 gets the four bytes of i in the machine's own byte order;
                // expectedRows() forms its text from the same kind of variable, so the two agree
                // on either byte order.
                r.txSet[i] = PPMS_IRegFolder_setValue(h.tx, i + 1, 1, &i, sizeof i);
                if (failed)
                    check(r, "setValue in a failed transaction", r.txSet[i], {kNoMem, PPMS_REG_E_DB});
                else
                    check(r, "setValue in a transaction", r.txSet[i], {kNoMem});
                // Updated after the check, so the first failing set must itself answer no-memory.
                // If key 1 is stored and key 2 fails that way, only key 3 and the rollback may
                // answer PPMS_REG_E_DB.
                failed = failed || r.txSet[i] != PLANG_OK;
            }
            // A level that was begun is ended here in both cases, with 1 to commit and 0 to roll
            // back. Leaving it open would put the later writes of the session inside it.
            r.commit = commit_transaction(h.tx, failed ? 0 : 1);
            if (failed)
                check(r, "rollback", r.commit, {kNoMem, PPMS_REG_E_DB});
            else
                check(r, "commit", r.commit, {kNoMem});
        }
    }

    // A folder with two sub-folders, renamed.
    r.oldA = PPMS_IRegFolder_getFolderByPath(h.base, U(kOldA), &h.a);
    r.oldBC = PPMS_IRegFolder_getFolderByPath(h.base, U(kOldBC), &h.bc);
    // "old" never gets a value of its own, so the rename has only the rows below it to move.
    r.oldF = PPMS_IRegFolder_getFolderByPath(h.base, U(kOld), &h.old);
    check(r, "getFolderByPath old", r.oldA, {kNoMem});
    check(r, "getFolderByPath old", r.oldBC, {kNoMem});
    check(r, "getFolderByPath old", r.oldF, {kNoMem});
    if (r.oldA == PLANG_OK) {
        r.setA = PPMS_IRegFolder_setValue(h.a, 1, 1, kServer, 3);
        check(r, "setValue old/a", r.setA, {kNoMem});
    }
    if (r.oldBC == PLANG_OK) {
        r.setBC = PPMS_IRegFolder_setValue(h.bc, 1, 1, kServer, 4);
        check(r, "setValue old/b/c", r.setBC, {kNoMem});
    }

    // Reads.
    if (r.keep == PLANG_OK) {
        uint8_t *value = nullptr;
        uint32_t type = 0;
        r.get = PPMS_IRegFolder_getValue(h.keep, 1, &value, &r.getLength, &type);
        // A missing key is a permitted answer because the setValue that should have stored it may
        // have failed earlier in this run.
        check(r, "getValue", r.get, {kNoMem, PPMS_REG_E_NO_KEY});
        // Two zero bytes must follow the value without being counted: for the 8 bytes of
        // "server-1" they sit at indexes 8 and 9. The result is kept as a flag and judged after
        // the disarm, since an assertion here could use up the countdown.
        if (r.get == PLANG_OK)
            r.getMatches = r.getLength == sizeof kServer - 1 && type == 7 &&
                           memcmp(value, kServer, r.getLength) == 0 && value[r.getLength] == 0 &&
                           value[r.getLength + 1] == 0;
        free(value);
        uint32_t *keys = nullptr;
        r.keys = PPMS_IRegFolder_getKeys(h.keep, &keys, &r.keyCount);
        check(r, "getKeys", r.keys, {kNoMem, PPMS_REG_E_NO_KEY});
        free(keys);
        PPMS_IRegFolderData *data = nullptr;
        r.data = PPMS_IRegFolder_getFolderData(h.keep, &data);
        check(r, "getFolderData", r.data, {kNoMem});
        if (data != nullptr)
            r.dataCount = data->count;
        PPMS_IRegFolder_destroyFolderData(data);
    }
    PLang_UChar **names = nullptr;
    r.folders = PPMS_IRegFolder_getFolders(h.base, &names, &r.folderCount);
    check(r, "getFolders", r.folders, {kNoMem, PPMS_REG_E_NO_FOLDERS});
    // The count starts at 0, so when getFolders fails and leaves it alone, the loop never touches
    // the null array.
    for (uint32_t i = 0; i < r.folderCount; ++i)
        free(names[i]);
    free(names);
    r.exists = PPMS_IRegFolder_folderExists(h.base, U(kOldA));

    if (r.oldF == PLANG_OK) {
        r.rename = PPMS_IRegFolder_folderRename(h.old, U(kNew));
        check(r, "folderRename", r.rename, {kNoMem});
    }
    if (r.keep == PLANG_OK) {
        PLang_UChar *text = nullptr;
        r.path = PPMS_IRegFolder_getAbsolutePath(h.keep, &text);
        check(r, "getAbsolutePath", r.path, {kNoMem});
        free(text);
        // Without this reset, a getName that fails before writing its output would make the next
        // free() release the path a second time.
        text = nullptr;
        r.name = PPMS_IRegFolder_getName(h.keep, &text);
        check(r, "getName", r.name, {kNoMem});
        free(text);
        r.parent = PPMS_IRegFolder_getParent(h.keep, &h.parent);
        check(r, "getParent", r.parent, {PLANG_E_NO_MEMORY});
        // Key 2 goes last, after getFolderData has counted it. The expected count therefore
        // includes it while the expected rows do not.
        r.remove = PPMS_IRegFolder_removeValue(h.keep, 2);
        check(r, "removeValue", r.remove, {kNoMem});
    }
}

// Two upper-case digits a byte, the form SQLite's hex() gives, so the texts can be compared
// directly.
std::string hex(const void *p, size_t n)
{
    std::string out;
    char b[3];
    for (size_t i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02X", static_cast<const uint8_t *>(p)[i]);
        out += b;
    }
    return out;
}

// The rows of the database, read past the registry.
std::string rows(const std::string &db)
{
    sqlite3 *c = nullptr;
    std::string out;
    // Opening read-only does not create a missing file, so a lost database shows up as text
    // instead of as an empty one. SQLite may return a handle even when opening fails, hence the
    // close.
    if (sqlite3_open_v2(db.c_str(), &c, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(c);
        return "(cannot open)";
    }
    sqlite3_stmt *st = nullptr;
    if (sqlite3_prepare_v2(c, "select path, keyId, keyType, hex(value) from registry_table order by path, keyId;",
                           -1, &st, nullptr) == SQLITE_OK)
        while (sqlite3_step(st) == SQLITE_ROW)
            out += std::string(reinterpret_cast<const char *>(sqlite3_column_text(st, 0))) + "|" +
                   std::to_string(sqlite3_column_int64(st, 1)) + "|" + std::to_string(sqlite3_column_int64(st, 2)) +
                   "|" + reinterpret_cast<const char *>(sqlite3_column_text(st, 3)) + "\n";
    else
        out = "(no table)";
    // The statement has to go first: sqlite3_close refuses to close a connection that still has
    // one.
    sqlite3_finalize(st);
    sqlite3_close(c);
    return out;
}

// The rows that a run's statuses say were stored: all of each operation
// that answered success and nothing of one that failed.
std::string expectedRows(const Outcome &r)
{
    // The path of the base folder as stored in the rows; it must match what getRegFolder builds
    // from the two areas that session() passes.
    const std::string base = "./16777216/16908288/";
    std::string out;
    if (r.set1 == PLANG_OK)
        out += base + "keep|1|7|" + hex(kServer, sizeof kServer - 1) + "\n";
    // A removal that failed must have left the row in place, so key 2 is expected when it was
    // stored and its removal did not succeed.
    if (r.set2 == PLANG_OK && r.remove != PLANG_OK)
        out += base + "keep|2|8|" + hex(g_big, kBigLength) + "\n";
    // One word decides both rows, so a rename that moved just one of them cannot match. After
    // success "old/b/c" is expected as "new/b/c" with the value 73657276, the first four bytes of
    // "server-1".
    const std::string moved = r.rename == PLANG_OK ? "new" : "old";
    std::string bcRow = r.setBC == PLANG_OK ? base + moved + "/b/c|1|1|" + hex(kServer, 4) + "\n" : "";
    std::string aRow = r.setA == PLANG_OK ? base + moved + "/a|1|1|" + hex(kServer, 3) + "\n" : "";
    // Sorted by path: "keep" < "new" < "old" < "tx".
    out += aRow + bcRow;
    // The commit status is not enough, because a rollback after a failed set can answer success
    // too. The three rows are expected together or not at all.
    if (r.commit == PLANG_OK && r.txSet[0] == PLANG_OK && r.txSet[1] == PLANG_OK && r.txSet[2] == PLANG_OK)
        for (uint32_t i = 0; i < 3; ++i)
            out += base + "tx|" + std::to_string(i + 1) + "|1|" + hex(&i, sizeof i) + "\n";
    return out;
}

class RegistryAllocFail : public ::testing::Test {
protected:
    void SetUp() override
    {
        // SQLite takes a replacement allocator only while it is not initialized, so this comes
        // before the first registry call.
        dmtest::routeSqliteThroughCountdown();
        // The bytes run 1, 8, 15 and so on, wrapping at 256: index 36 gives 253 and index 37 gives
        // 4. Zero occurs among them, so a value cut at a zero byte would be noticed.
        for (uint32_t i = 0; i < kBigLength; ++i)
            g_big[i] = static_cast<uint8_t>(i * 7 + 1);
        root_ = dmtest::makeMemoryRoot("dm-allocfail");
        ASSERT_FALSE(root_.empty());
        char *p = nullptr;
        ASSERT_EQ(PPMS_IRegistrySvc_getDbPath(&p), 0u);
        db_ = p;
        free(p);
    }
    void TearDown() override { dmtest::removeTree(root_); }

    // One run with the k-th allocation failing (0: none); the count of
    // allocations it made.
    long runOnce(long k, bool persistent)
    {
        // Starting without a file makes the runs repeat the same allocations, so that k names the
        // same point as in the counting run. A leftover journal could be played back into the new
        // database.
        unlink(db_.c_str());
        unlink((db_ + "-journal").c_str());
        Outcome r;
        Handles h;
        // For k = 0 the countdown is set too far off to be reached, and the run merely counts.
        if (k > 0)
            allocfail_arm(k, persistent ? 1 : 0);
        else
            allocfail_arm(LONG_MAX, 0);
        session(r, h);
        // Disarmed before the first string or assertion, so that the test's own allocations are
        // neither counted nor failed.
        long made = allocfail_disarm();
        std::string at = "failing allocation " + std::to_string(k) + (persistent ? " and on" : "");
        // The streamed text is evaluated only when the check fails, and r.bad is not null then.
        EXPECT_EQ(r.bad, nullptr) << at << ": " << r.bad << " answered 0x" << std::hex << r.badStatus;
        if (r.get == PLANG_OK) {
            EXPECT_TRUE(r.getMatches) << at;
        }
        if (r.data == PLANG_OK) {
            EXPECT_EQ(r.dataCount, (r.set1 == PLANG_OK) + (r.set2 == PLANG_OK) + 0u) << at;
        }
        if (h.svc != nullptr) {
            // The service still works after whatever failed.
            PPMS_IRegFolder *f = h.base;
            // If the base folder was what failed, it is opened again here, now with memory
            // available.
            PPMS_IRegFolder *fresh = nullptr;
            if (f == nullptr) {
                EXPECT_EQ(PPMS_IRegistrySvc_getRegFolder(h.svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &fresh), 0u);
            }
            PPMS_IRegFolder *probe = nullptr;
            EXPECT_EQ(PPMS_IRegFolder_getFolderByPath(f != nullptr ? f : fresh, U(u"probe"), &probe), 0u) << at;
            EXPECT_EQ(PPMS_IRegFolder_setValue(probe, 9, 1, "x", 1), 0u) << at;
            // The probe removes its own key, so expectedRows() need not know about it.
            EXPECT_EQ(PPMS_IRegFolder_removeValue(probe, 9), 0u) << at;
            PPMS_IRegFolder_destroyIns(probe);
            PPMS_IRegFolder_destroyIns(fresh);
        }
        for (PPMS_IRegFolder *f : {h.base, h.keep, h.tx, h.a, h.bc, h.old, h.parent})
            PPMS_IRegFolder_destroyIns(f);
        // The service goes after the folders obtained from it, and before rows() reads the file
        // through a connection of its own.
        PPMS_IRegistrySvc_destroyIns(h.svc);
        if (r.create == PLANG_OK) {
            EXPECT_EQ(rows(db_), expectedRows(r)) << at;
        }
        return made;
    }

    // The failure-free run supplies the upper bound, so k visits each allocation of a successful
    // session once. The loop stops at the first k that fails, which keeps the report to one
    // failure point.
    void everyK(bool persistent)
    {
        long total = runOnce(0, false);
        // A tiny count would mean the countdown is not seeing the allocations, and the loop would
        // then pass while testing next to nothing.
        ASSERT_GT(total, 100) << "the session allocates through every path";
        for (long k = 1; k <= total && !HasFailure(); ++k)
            runOnce(k, persistent);
    }

    std::string root_, db_;
};

// Memory is back right after the one failure, so the entries that follow run normally on whatever
// state the failed one left.
TEST_F(RegistryAllocFail, EachAllocationFailingOnceGivesNoMemoryAndStoresAllOrNothing) { everyK(false); }

// Here the cleanup and the rollback after the first failure must also manage without memory.
TEST_F(RegistryAllocFail, MemoryRunningOutForGoodGivesNoMemoryAndStoresAllOrNothing) { everyK(true); }

} // namespace
