// The registry checked from outside with the sqlite3 command-line tool.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

using U = std::basic_string<PLang_UChar>;

// The result is a temporary that lives to the end of the full expression, so u(x).c_str() may be
// passed straight into a call but not kept in a pointer.
U u(const char16_t *s)
{
    U out;
    while (*s != 0)
        out.push_back(static_cast<PLang_UChar>(*s++));
    return out;
}

// Keeps the low byte of each unit, which is right for ASCII names alone: 0x012F would turn into
// '/'. A null pointer gives an empty string.
std::string narrow(const PLang_UChar *s)
{
    std::string out;
    while (s != nullptr && *s != 0)
        out.push_back(static_cast<char>(*s++));
    return out;
}

// Nothing is special to the shell inside single quotes except the quote itself, which is written
// by closing, escaping and reopening: a'b becomes 'a'\''b'.
std::string shellQuote(const std::string &s)
{
    std::string out = "'";
    for (char c : s)
        out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Output of the sqlite3 tool on the database.
std::string sqlite(const std::string &db, const std::string &args)
{
    // Error output is merged in because one test looks for the word "locked" in it. The tool is a
    // separate process, so it sees committed rows and is subject to the registry's locks.
    return dmtest::commandOutput("sqlite3 " + shellQuote(db) + " " + args + " 2>&1");
}

class Registry : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The root must exist before the service is created, because the database path lies below
        // it. Emptying the journal lets a test claim that nothing was deleted since its own start.
        root_ = dmtest::makeRoot();
        dmtest::clearJournal();
        ASSERT_EQ(PPMS_IRegistrySvc_createIns(&svc_), 0u);
        ASSERT_EQ(PPMS_IRegistrySvc_getRegFolder(svc_, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base_), 0u);
        char *p = nullptr;
        PPMS_IRegistrySvc_getDbPath(&p);
        db_ = p;
        free(p);
    }
    void TearDown() override
    {
        PPMS_IRegFolder_destroyIns(base_);
        PPMS_IRegistrySvc_destroyIns(svc_);
        dmtest::removeTree(root_);
    }
    // The caller destroys the returned folder. Opening one stores no row: a folder comes into
    // being in the table with its first value.
    PPMS_IRegFolder *folder(const char16_t *relative)
    {
        PPMS_IRegFolder *f = nullptr;
        EXPECT_EQ(PPMS_IRegFolder_getFolderByPath(base_, u(relative).c_str(), &f), 0u);
        return f;
    }
    void put(const char16_t *relative, uint32_t key, const std::string &value)
    {
        PPMS_IRegFolder *f = folder(relative);
        EXPECT_EQ(PPMS_IRegFolder_setValue(f, key, 1, value.data(), static_cast<uint32_t>(value.size())), 0u);
        PPMS_IRegFolder_destroyIns(f);
    }
    std::string rows() { return sqlite(db_, "\"select path, keyId from registry_table order by path, keyId;\""); }
    std::vector<std::string> subFolders(const char16_t *relative)
    {
        PPMS_IRegFolder *f = folder(relative);
        PLang_UChar **names = nullptr;
        uint32_t n = 0;
        // The status is not looked at: a folder without sub-folders answers an error, and the null
        // array and zero count then give an empty list.
        PPMS_IRegFolder_getFolders(f, &names, &n);
        std::vector<std::string> out;
        for (uint32_t i = 0; i < n; ++i) {
            out.push_back(narrow(names[i]));
            free(names[i]);
        }
        free(names);
        PPMS_IRegFolder_destroyIns(f);
        std::sort(out.begin(), out.end()); // in the order SQLite gives
        return out;
    }
    std::string root_, db_;
    PPMS_IRegistrySvc *svc_ = nullptr;
    PPMS_IRegFolder *base_ = nullptr;
};

TEST_F(Registry, CreatesTheOwnerOnlyDatabaseWithTheExactTable)
{
    // SQLite keeps the text of the statement that created a table, so a change of wording or
    // spacing in the constant's column list shows here.
    EXPECT_EQ(sqlite(db_, ".schema"), std::string(PPMS_REG_CREATE_TABLE) + "\n");
    struct stat sb;
    ASSERT_EQ(stat(db_.c_str(), &sb), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for group and others.
    EXPECT_EQ(sb.st_mode & 0777, 0600u);
    EXPECT_NE(db_.find(root_ + "/data/data/com.quenor.android.dmclient/reg.db"), std::string::npos);
}

TEST_F(Registry, StoresOneRowPerKeyWithTheLastValueAndType)
{
    PPMS_IRegFolder *f = folder(u"DM/SESSIONMGR");
    const uint8_t first[] = {1, 2, 3};
    const uint8_t second[] = {0xDE, 0xAD, 0xBE, 0xEF};
    ASSERT_EQ(PPMS_IRegFolder_setValue(f, 3, 7, first, sizeof first), 0u);
    // The same key again with another type and length: the row is replaced, so key 3 ends with
    // type 9 and DEADBEEF, and no trace of type 7 stays.
    ASSERT_EQ(PPMS_IRegFolder_setValue(f, 3, 9, second, sizeof second), 0u);
    // A null pointer with length 0 is a valid value. It is stored as an empty blob, not as SQL
    // NULL, which is why typeof() is part of the query.
    ASSERT_EQ(PPMS_IRegFolder_setValue(f, 4, 2, nullptr, 0), 0u);
    EXPECT_EQ(sqlite(db_, "\"select path, keyId, keyType, hex(value), typeof(value) from registry_table order by "
                          "keyId;\""),
              "./16777216/16908288/DM/SESSIONMGR|3|9|DEADBEEF|blob\n"
              "./16777216/16908288/DM/SESSIONMGR|4|2||blob\n");

    uint8_t *value = nullptr;
    uint32_t length = 0, type = 0;
    ASSERT_EQ(PPMS_IRegFolder_getValue(f, 3, &value, &length, &type), 0u);
    EXPECT_EQ(length, 4u);
    EXPECT_EQ(type, 9u);
    EXPECT_EQ(memcmp(value, "\xDE\xAD\xBE\xEF\0\0", 6), 0) << "two zero bytes follow the value";
    free(value);

    // An address that no allocation returns and an odd length serve as markers: for a missing key
    // getValue must leave its outputs alone, so callers have to check the status before using or
    // freeing them.
    uint8_t *untouched = reinterpret_cast<uint8_t *>(0x1);
    length = 55;
    EXPECT_EQ(PPMS_IRegFolder_getValue(f, 5, &untouched, &length, &type), PPMS_REG_E_NO_KEY);
    EXPECT_EQ(untouched, reinterpret_cast<uint8_t *>(0x1));
    EXPECT_EQ(length, 55u);

    // Key 0 is refused before anything is stored; the count below stays at 2.
    EXPECT_EQ(PPMS_IRegFolder_setValue(f, 0, 1, first, sizeof first), PPMS_REG_E_NULL);
    EXPECT_EQ(sqlite(db_, "\"select count(*) from registry_table;\""), "2\n");

    uint32_t *keys = nullptr, n = 0;
    ASSERT_EQ(PPMS_IRegFolder_getKeys(f, &keys, &n), 0u);
    EXPECT_EQ(n, 2u);
    free(keys);
    PPMS_IRegFolderData *data = nullptr;
    ASSERT_EQ(PPMS_IRegFolder_getFolderData(f, &data), 0u);
    EXPECT_EQ(data->count, 2u);
    PPMS_IRegFolder_destroyFolderData(data);

    EXPECT_EQ(PPMS_IRegFolder_removeValue(f, 3), 0u);
    EXPECT_EQ(PPMS_IRegFolder_removeValue(f, 3), 0u) << "an absent key is not an error";
    // Key 3 is already gone, so this removes key 4. An empty folder then makes getKeys answer
    // PPMS_REG_E_NO_KEY instead of success with a count of 0.
    EXPECT_EQ(PPMS_IRegFolder_clear(f), 0u);
    EXPECT_EQ(PPMS_IRegFolder_getKeys(f, &keys, &n), PPMS_REG_E_NO_KEY);
    PPMS_IRegFolder_destroyIns(f);
}

TEST_F(Registry, ValuesAndNamesNeverChangeTheStatements)
{
    // The quote and the statement after it would take effect if the path were pasted into the SQL
    // text. The name contains no slash, so it is still a single folder level.
    const char16_t *hostile = u"x'); DROP TABLE registry_table; --";
    put(hostile, 1, "'; DELETE FROM registry_table; --");
    put(u"ok", 1, "v");
    EXPECT_EQ(sqlite(db_, "\"select count(*) from registry_table;\""), "2\n");
    PPMS_IRegFolder *f = folder(hostile);
    uint8_t *value = nullptr;
    uint32_t length = 0, type = 0;
    ASSERT_EQ(PPMS_IRegFolder_getValue(f, 1, &value, &length, &type), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(value), length), "'; DELETE FROM registry_table; --");
    free(value);
    // Clearing must match the hostile path as plain data: its one row goes and the row of "ok"
    // stays, which gives the count of 1.
    EXPECT_EQ(PPMS_IRegFolder_clear(f), 0u);
    PPMS_IRegFolder_destroyIns(f);
    EXPECT_EQ(sqlite(db_, "\"select count(*) from registry_table;\""), "1\n");
}

TEST_F(Registry, BelowAFolderIsAnExactPrefix)
{
    // The names differ from "A" and "A/b" in ways a loose match would miss: "AB" merely begins
    // with A, "a" differs in case, and % and _ are wildcards to LIKE.
    for (const char16_t *p : {u"A/x", u"A/x/y", u"A/z", u"AB/w", u"a/q", u"A/b/d", u"A/bb", u"A/b_x", u"A/b%",
                              u"A/b%/k", u"A/b_/k"})
        put(p, 1, "v");
    // A sub-folder is listed once however many rows lie under it: "A/x" and "A/x/y" both yield
    // "x". "b" appears although only "A/b/d" has a row.
    EXPECT_EQ(subFolders(u"A"), (std::vector<std::string>{"b", "b%", "b_", "b_x", "bb", "x", "z"}));
    EXPECT_EQ(subFolders(u"A/b"), std::vector<std::string>{"d"});
    EXPECT_EQ(subFolders(u"A/b%"), std::vector<std::string>{"k"});
    EXPECT_EQ(subFolders(u"A/b_"), std::vector<std::string>{"k"});
    EXPECT_TRUE(subFolders(u"A/z").empty());

    PPMS_IRegFolder *a = folder(u"A");
    // folderExists asks for a row at exactly that path, unlike the listing, which also derives
    // names from deeper rows.
    EXPECT_EQ(PPMS_IRegFolder_folderExists(a, u(u"x").c_str()), 1);
    EXPECT_EQ(PPMS_IRegFolder_folderExists(a, u(u"b").c_str()), 0) << "only sub-folders hold keys";
    EXPECT_EQ(PPMS_IRegFolder_folderExists(a, u(u"b_").c_str()), 0);
    PPMS_IRegFolder_destroyIns(a);
}

TEST_F(Registry, RenameMovesTheFolderAndItsSubFoldersOnly)
{
    for (const char16_t *p : {u"A/b", u"A/b/d", u"A/bb", u"A/b_x", u"A/b%"})
        put(p, 1, "v");
    PPMS_IRegFolder *f = folder(u"A/b");
    // The argument is a new last name, not a path: "A/b" becomes "A/c" and "A/b/d" becomes
    // "A/c/d", while the neighbours that merely begin with "A/b" keep their names.
    EXPECT_EQ(PPMS_IRegFolder_folderRename(f, u(u"c").c_str()), 0u);
    PPMS_IRegFolder_destroyIns(f);
    EXPECT_EQ(rows(), "./16777216/16908288/A/b%|1\n"
                      "./16777216/16908288/A/b_x|1\n"
                      "./16777216/16908288/A/bb|1\n"
                      "./16777216/16908288/A/c|1\n"
                      "./16777216/16908288/A/c/d|1\n");

    // A rename into a name whose rows exist moves nothing and says so.
    put(u"A/bb/e", 1, "w");
    f = folder(u"A/c");
    std::string before = rows();
    // "A/c" would collide with the existing "A/bb" under key 1, whereas "A/c/d" could move to
    // "A/bb/d" without conflict. The one collision has to undo the whole rename.
    EXPECT_EQ(PPMS_IRegFolder_folderRename(f, u(u"bb").c_str()), PPMS_REG_E_DB);
    EXPECT_EQ(rows(), before);
    PPMS_IRegFolder_destroyIns(f);
}

TEST_F(Registry, NestedLevelsHoldOneExclusiveTransaction)
{
    ASSERT_EQ(begin_transaction(base_), 0u);
    ASSERT_EQ(begin_transaction(base_), 0u);
    // setValue is called while two levels are open and joins them; had it committed on its own,
    // the row would be visible to the tool below.
    put(u"T", 1, "inner");
    ASSERT_EQ(commit_transaction(base_, 1), 0u);
    // The inner commit just lowers the level count from 2 to 1. The database transaction ends when
    // the outermost level does.
    EXPECT_EQ(svc_->depth, 1);
    // Still inside the outer level: another process cannot read the row yet.
    EXPECT_NE(sqlite(db_, "\"select count(*) from registry_table;\"").find("locked"), std::string::npos);
    ASSERT_EQ(commit_transaction(base_, 1), 0u);
    EXPECT_EQ(sqlite(db_, "\"select count(*) from registry_table;\""), "1\n");

    // The counterpart with 0: key 2 is written inside the level and discarded with it, so the
    // count remains 1.
    ASSERT_EQ(begin_transaction(base_), 0u);
    put(u"T", 2, "dropped");
    ASSERT_EQ(commit_transaction(base_, 0), 0u);
    EXPECT_EQ(sqlite(db_, "\"select count(*) from registry_table;\""), "1\n");
    EXPECT_EQ(commit_transaction(base_, 1), PPMS_REG_E_DB) << "no level is open";
}

TEST_F(Registry, ABusyDatabaseFailsWithinABoundAndLeavesNoLevelOpen)
{
    // One pipe carries SQL to a sqlite3 process and the other brings back its answers, so the test
    // decides exactly when that process takes and releases the lock.
    int toChild[2], fromChild[2];
    ASSERT_EQ(pipe(toChild), 0);
    ASSERT_EQ(pipe(fromChild), 0);
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        dup2(toChild[0], 0);
        dup2(fromChild[1], 1);
        // The child must not keep the writing end of its own input, or it would never see the end
        // of that input.
        close(toChild[1]);
        close(fromChild[0]);
        execlp("sqlite3", "sqlite3", db_.c_str(), static_cast<char *>(nullptr));
        // Reached only if the tool cannot be started. _exit skips the exit handlers and buffers
        // copied from the test process.
        _exit(127);
    }
    close(toChild[0]);
    // With the parent's copy closed, a child that dies makes the read below return 0 and fail the
    // test instead of waiting for ever.
    close(fromChild[1]);
    // The select follows the lock in the same input, so its output proves that the lock has been
    // taken.
    const char hold[] = "BEGIN EXCLUSIVE;\nSELECT 'held';\n";
    ASSERT_EQ(write(toChild[1], hold, sizeof hold - 1), static_cast<ssize_t>(sizeof hold - 1));
    char buf[16] = {};
    ASSERT_GT(read(fromChild[0], buf, sizeof buf - 1), 0) << "the peer answers once it holds the lock";
    EXPECT_EQ(std::string(buf), "held\n");

    PPMS_IRegFolder *f = folder(u"busy");
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(PPMS_IRegFolder_setValue(f, 1, 1, "v", 1), PPMS_REG_E_DB);
    auto waited = std::chrono::steady_clock::now() - t0;
    EXPECT_LT(waited, std::chrono::seconds(5));
    // A begin that failed must not be counted. With the depth left at 1, later writes would take
    // themselves to be inside an open transaction.
    EXPECT_EQ(svc_->depth, 0);

    const char release[] = "COMMIT;\n.quit\n";
    ASSERT_EQ(write(toChild[1], release, sizeof release - 1), static_cast<ssize_t>(sizeof release - 1));
    close(toChild[1]);
    int status = 0;
    // Waiting for the child to exit guarantees that its lock is gone before the same write is
    // tried again.
    waitpid(pid, &status, 0);
    close(fromChild[0]);
    EXPECT_EQ(PPMS_IRegFolder_setValue(f, 1, 1, "v", 1), 0u);
    PPMS_IRegFolder_destroyIns(f);
}

TEST_F(Registry, ANewStartKeepsWhatAnEarlierStartStored)
{
    put(u"DMSettings", 1, "account");
    // Destroyed and created again on the same file, which stands for a restart. The members are
    // filled anew, so TearDown() releases the second pair.
    PPMS_IRegFolder_destroyIns(base_);
    PPMS_IRegistrySvc_destroyIns(svc_);
    ASSERT_EQ(PPMS_IRegistrySvc_createIns(&svc_), 0u) << "no bootstrap marker exists";
    ASSERT_EQ(PPMS_IRegistrySvc_getRegFolder(svc_, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base_), 0u);
    EXPECT_EQ(rows(), "./16777216/16908288/DMSettings|1\n");
    EXPECT_TRUE(dmtest::journal().empty()) << "nothing was deleted";
}

TEST_F(Registry, NamesParentsAndUnsupportedOperations)
{
    PPMS_IRegFolder *f = folder(u"DM/SESSIONMGR");
    PLang_UChar *name = nullptr;
    ASSERT_EQ(PPMS_IRegFolder_getName(f, &name), 0u);
    EXPECT_EQ(narrow(name), "SESSIONMGR");
    free(name);
    PPMS_IRegFolder *parent = nullptr;
    // The parent is a separate object with its own path, destroyed independently of the child.
    ASSERT_EQ(PPMS_IRegFolder_getParent(f, &parent), 0u);
    PLang_UChar *path = nullptr;
    PPMS_IRegFolder_getAbsolutePath(parent, &path);
    EXPECT_EQ(narrow(path), "./16777216/16908288/DM");
    free(path);
    PPMS_IRegFolder_destroyIns(parent);
    PPMS_IRegFolder_destroyIns(f);
    EXPECT_EQ(PPMS_IRegFolder_flush(), PPMS_REG_E_NOT_SUPPORTED);
    PPMS_IRegFolder *none = nullptr;
    // An area of 0 is refused like a null argument. Renaming a null folder, by contrast, answers
    // success and does nothing.
    EXPECT_EQ(PPMS_IRegistrySvc_getRegFolder(svc_, nullptr, 0, PPMS_REG_AREA_2, &none), PPMS_REG_E_NULL);
    EXPECT_EQ(PPMS_IRegFolder_folderRename(nullptr, u(u"x").c_str()), 0u);
}

} // namespace

namespace {

TEST_F(Registry, NamesKeepEveryUnitTheyArriveWith)
{
    // Different names must stay different folders, whatever their units.
    const PLang_UChar odd[] = {'n', 0xFFFF, 0};
    // 0xFFFD is the character that converters put in place of invalid input. If the registry
    // converted that way, the lone surrogate 0xD800 below would land on this name and two folders
    // would become one.
    const PLang_UChar replacement[] = {'n', 0xFFFD, 0};
    const PLang_UChar lone[] = {'n', 0xD800, 0};
    const PLang_UChar slashLow[] = {'n', 0x012F, 'x', 0}; // low byte '/'
    for (const PLang_UChar *name : {odd, replacement, lone, slashLow}) {
        PPMS_IRegFolder *f = nullptr;
        ASSERT_EQ(PPMS_IRegFolder_getFolderByPath(base_, name, &f), 0u);
        EXPECT_EQ(PPMS_IRegFolder_setValue(f, 1, 1, "v", 1), 0u);
        PPMS_IRegFolder_destroyIns(f);
    }
    PLang_UChar **names = nullptr;
    uint32_t n = 0;
    ASSERT_EQ(PPMS_IRegFolder_getFolders(base_, &names, &n), 0u);
    std::vector<U> got;
    for (uint32_t i = 0; i < n; ++i) {
        // Compared in full units, since narrow() would drop the high byte and hide the very
        // differences under test.
        got.push_back(U(names[i]));
        free(names[i]);
    }
    free(names);
    std::sort(got.begin(), got.end());
    std::vector<U> expected{U(odd), U(replacement), U(lone), U(slashLow)};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected);

    // "n" has no sub-folders even though "nįx" shares the range of its bytes.
    put(u"n", 1, "v");
    EXPECT_TRUE(subFolders(u"n").empty());
}

} // namespace

namespace {

TEST_F(Registry, KeptStatementsHoldNoLockAndLetTheConnectionClose)
{
    put(u"K", 1, "one");
    put(u"K", 2, "two");
    put(u"K/sub", 1, "three");
    PPMS_IRegFolder *f = folder(u"K");
    uint8_t *value = nullptr;
    uint32_t len = 0, type = 0;
    // Key 1 is a single row, so the read has its answer before the statement has run to its end.
    // It has to be reset even so, or its read lock would block the other process below.
    ASSERT_EQ(PPMS_IRegFolder_getValue(f, 1, &value, &len, &type), 0u);
    free(value);
    uint32_t *keys = nullptr, nkeys = 0;
    ASSERT_EQ(PPMS_IRegFolder_getKeys(f, &keys, &nkeys), 0u);
    free(keys);
    PPMS_IRegFolderData *data = nullptr;
    ASSERT_EQ(PPMS_IRegFolder_getFolderData(f, &data), 0u);
    PPMS_IRegFolder_destroyFolderData(data);
    EXPECT_EQ(subFolders(u"K"), std::vector<std::string>{"sub"});
    EXPECT_EQ(PPMS_IRegFolder_folderExists(base_, u(u"K").c_str()), 1);
    // Reads that stopped at their first row leave nothing open: another
    // process writes at once.
    EXPECT_EQ(sqlite(db_, "\"delete from registry_table where keyId = 2; select changes();\""), "1\n");
    // The row was deleted by another process, so the kept statement must look at the database
    // afresh and not repeat an earlier result.
    EXPECT_EQ(PPMS_IRegFolder_getValue(f, 2, &value, &len, &type), PPMS_REG_E_NO_KEY);
    EXPECT_EQ(PPMS_IRegFolder_folderRename(f, u(u"L").c_str()), 0u);
    // The folder object still stands for "K" after the rename. This call and the clear find
    // nothing there and succeed, which is why both rows under "L" survive.
    EXPECT_EQ(PPMS_IRegFolder_removeValue(f, 1), 0u);
    EXPECT_EQ(PPMS_IRegFolder_clear(f), 0u);
    PPMS_IRegFolder_destroyIns(f);
    EXPECT_EQ(rows(), "./16777216/16908288/L|1\n./16777216/16908288/L/sub|1\n");

    PPMS_IRegFolder_destroyIns(base_);
    // Cleared at once, so that TearDown() does not destroy it a second time if a later assertion
    // ends the test.
    base_ = nullptr;
    // SQLite refuses to close a connection with unfinalized statements, so success here means the
    // kept ones were released first.
    EXPECT_EQ(PPMS_IRegistrySvc_destroyIns(svc_), 0u) << "the connection closed";
    svc_ = nullptr;
    ASSERT_EQ(PPMS_IRegistrySvc_createIns(&svc_), 0u);
    ASSERT_EQ(PPMS_IRegistrySvc_getRegFolder(svc_, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base_), 0u);
    // Statements belong to the connection that prepared them, so this write and the reads around
    // it need new ones after the reopening.
    put(u"L", 2, "again");
    EXPECT_EQ(rows(), "./16777216/16908288/L|1\n./16777216/16908288/L|2\n./16777216/16908288/L/sub|1\n");
}

} // namespace
