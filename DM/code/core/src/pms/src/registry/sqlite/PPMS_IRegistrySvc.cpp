// The registry on SQLite. Every value, path and name reaches SQLite as a
// bound parameter. "Below a folder" is found without LIKE or GLOB, so '%' and
// '_' in server-supplied node names are plain characters: the index narrows
// the rows to the byte range [path + "/", path + "0") of the binary-ordered
// text, which holds every path that begins with the folder's path and "/",
// and each candidate is then checked unit by unit (in a UTF-16 database the
// range also admits units whose low byte is '/').
#include "PPMS_IRegistrySvc.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <sqlite3.h>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "DMClientAdaptor.h"
#include "MHA_ILogger.h"
#include "PIO_File.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PPMS_Framework.h"

namespace {

using UStr = std::basic_string<PLang_UChar>;

UStr toU(const PLang_UChar *s)
{
    UStr out;
    if (s != nullptr)
        while (*s != 0)
            out.push_back(*s++);
    return out;
}

UStr fromAscii(const char *s)
{
    UStr out;
    while (*s != 0)
        out.push_back(static_cast<PLang_UChar>(static_cast<unsigned char>(*s++)));
    return out;
}

PLang_UChar *dupU(const UStr &s)
{
    auto *out = static_cast<PLang_UChar *>(calloc(s.size() + 1, sizeof(PLang_UChar)));
    if (out != nullptr && !s.empty())
        memcpy(out, s.data(), s.size() * sizeof(PLang_UChar));
    return out;
}

UStr columnU(sqlite3_stmt *st, int col)
{
    auto *p = static_cast<const PLang_UChar *>(sqlite3_column_text16(st, col));
    int bytes = sqlite3_column_bytes16(st, col);
    return p != nullptr ? UStr(p, static_cast<size_t>(bytes) / sizeof(PLang_UChar)) : UStr();
}

std::string dataPath(const char *name)
{
    PLang_Char *p = nullptr;
    DM_Status st = PIO_DataDir_getPath(name, &p);
    if (st == PLANG_E_NO_MEMORY)
        throw std::bad_alloc(); // answered at the entry's boundary
    if (st != PLANG_OK || p == nullptr)
        return std::string();
    std::string out;
    try {
        out = p;
    } catch (const std::bad_alloc &) {
        PLang_String_destoryString(p);
        throw;
    }
    PLang_String_destoryString(p);
    return out;
}

// A folder record on svc for a path already made (the path's string work is
// what may throw; nothing here does).
DM_Status newFolder(PPMS_IRegistrySvc *svc, const UStr &path, DM_Status noMemory, PPMS_IRegFolder **out)
{
    auto *f = static_cast<PPMS_IRegFolder *>(calloc(1, sizeof(PPMS_IRegFolder)));
    if (f == nullptr)
        return noMemory;
    f->service = svc;
    f->path = dupU(path);
    if (f->path == nullptr) {
        free(f);
        return noMemory;
    }
    *out = f;
    return PLANG_OK;
}

bool fileExists(const std::string &path)
{
    struct stat sb;
    return stat(path.c_str(), &sb) == 0;
}

void makeDirs(const std::string &dir)
{
    for (size_t i = 1; i <= dir.size(); ++i)
        if (i == dir.size() || dir[i] == '/')
            mkdir(dir.substr(0, i).c_str(), 0700);
}

bool busy(int rc) { return rc == SQLITE_BUSY || rc == SQLITE_LOCKED; }

// Set when SQLite ran out of memory during the current entry, so that the
// entry answers no memory instead of a database error (see guarded below).
thread_local bool t_sqliteNoMem = false;

int noted(int rc)
{
    if ((rc & 0xFF) == SQLITE_NOMEM)
        t_sqliteNoMem = true;
    return rc;
}

// Runs op again while another connection holds the database, in short
// pauses so that the gaps between the other side's writes are found, for
// at most the busy budget.
template <typename Op> int whileBusy(Op op)
{
    constexpr long kBudgetMs = PPMS_REG_BUSY_ATTEMPTS * PPMS_REG_BUSY_SLEEP_MS;
    int rc = op();
    for (long waited = 0; busy(rc) && waited < kBudgetMs; ++waited) {
        timespec pause{0, 1000000L};
        nanosleep(&pause, nullptr);
        rc = op();
    }
    return rc;
}

// Every statement the registry runs. Each is prepared the first time a
// service needs it and then kept with its connection: preparing costs far
// more than a write, and DM sessions write in long runs.
enum Query {
    kCountPath,
    kKeys,
    kFolderData,
    kGetValue,
    kSubPaths,
    kRenameRows,
    kRenameOne,
    kClear,
    kRemove,
    kUpsert,
    kBegin,
    kCommit,
    kRollback,
    kSavepoint,
    kRollbackTo,
    kRelease,
    kQueries
};

const char *const kSql[kQueries] = {
    "SELECT count (*) from registry_table where path=:path ;",
    "select keyId from registry_table where path = :path;",
    "SELECT keyId,keyType,value FROM registry_table WHERE path =:basePath;",
    "select DISTINCT keyType,value from registry_table where path = :basePath and keyId = :keyId;",
    "SELECT DISTINCT path from registry_table WHERE path >= :low AND path < :high;",
    "SELECT path, keyId from registry_table WHERE path = :path OR (path >= :low AND path < :high);",
    "update registry_table set path=:end_string1 where path = :beginstring and keyId =:val;",
    "delete from registry_table where path = :path ;",
    "DELETE FROM registry_table WHERE path = :path and keyId = :keyId;",
    // One statement for a new and an existing key; an existing row keeps its
    // place and takes the new type and value, as an update would give it.
    ("INSERT INTO registry_table(path, keyId, keyType, value) VALUES(:path, :keyId, :keyType, :value) "
     "ON CONFLICT(path, keyId) DO UPDATE SET keyType=excluded.keyType, value=excluded.value;"),
    "begin exclusive;",
    "commit;",
    "rollback;",
    "SAVEPOINT folder_rename;",
    "ROLLBACK TO folder_rename;",
    "RELEASE folder_rename;",
};

} // namespace

struct PPMS_RegStatements {
    sqlite3_stmt *st[kQueries];
};

namespace {

// The service's statement for q, prepared now if this is its first use.
// While another connection holds the database, preparing is tried again a
// bounded number of times, as the transaction statements are.
int prepared(PPMS_IRegistrySvc *svc, Query q, sqlite3_stmt **out)
{
    *out = nullptr;
    if (svc == nullptr || svc->db == nullptr)
        return SQLITE_MISUSE;
    if (svc->statements == nullptr) {
        svc->statements = static_cast<PPMS_RegStatements *>(calloc(1, sizeof(PPMS_RegStatements)));
        if (svc->statements == nullptr)
            return noted(SQLITE_NOMEM);
    }
    sqlite3_stmt *&slot = svc->statements->st[q];
    if (slot == nullptr) {
        int rc = whileBusy([&] {
            sqlite3_finalize(slot);
            slot = nullptr;
            return noted(sqlite3_prepare_v2(svc->db, kSql[q], -1, &slot, nullptr));
        });
        if (rc != SQLITE_OK) {
            sqlite3_finalize(slot);
            slot = nullptr;
            return rc;
        }
    }
    *out = slot;
    return SQLITE_OK;
}

// Before the connection closes: a connection with statements left open
// cannot be closed.
void dropStatements(PPMS_IRegistrySvc *svc)
{
    if (svc->statements == nullptr)
        return;
    for (sqlite3_stmt *st : svc->statements->st)
        sqlite3_finalize(st);
    free(svc->statements);
    svc->statements = nullptr;
}

int closeDb(PPMS_IRegistrySvc *svc)
{
    dropStatements(svc);
    int rc = svc->db != nullptr ? sqlite3_close(svc->db) : SQLITE_OK;
    svc->db = nullptr;
    return rc;
}

// One use of a service's statement, its text parameters bound as UTF-16.
// The use ends with a reset, which also ends a read the caller left after
// its first row; a retry while another connection holds the database starts
// the statement over only before its first row.
class Stmt {
public:
    Stmt(PPMS_IRegistrySvc *svc, Query q) { prepared(svc, q, &st_); }
    ~Stmt() { finalize(); }
    Stmt(const Stmt &) = delete;
    Stmt &operator=(const Stmt &) = delete;
    bool ok() const { return st_ != nullptr; }
    sqlite3_stmt *get() const { return st_; }
    bool text(int i, const UStr &s)
    {
        return noted(sqlite3_bind_text16(st_, i, s.data(), static_cast<int>(s.size() * sizeof(PLang_UChar)),
                                         SQLITE_TRANSIENT)) == SQLITE_OK;
    }
    bool integer(int i, uint32_t v) { return sqlite3_bind_int64(st_, i, static_cast<int64_t>(v)) == SQLITE_OK; }
    bool blob(int i, const void *v, uint32_t n)
    {
        if (n == 0)
            return noted(sqlite3_bind_zeroblob(st_, i, 0)) == SQLITE_OK;
        return noted(sqlite3_bind_blob(st_, i, v, static_cast<int>(n), SQLITE_TRANSIENT)) == SQLITE_OK;
    }
    int step()
    {
        if (stepped_)
            return noted(sqlite3_step(st_));
        stepped_ = true;
        bool first = true;
        return whileBusy([&] {
            if (!first)
                sqlite3_reset(st_);
            first = false;
            return noted(sqlite3_step(st_));
        });
    }
    // Ends this use; the result is that of the last step, as finalising
    // would give it.
    int finalize()
    {
        if (st_ == nullptr)
            return SQLITE_OK;
        int rc = noted(sqlite3_reset(st_));
        sqlite3_clear_bindings(st_);
        st_ = nullptr;
        return rc;
    }

private:
    sqlite3_stmt *st_ = nullptr;
    bool stepped_ = false;
};

// A transaction statement, run again while another connection holds the
// database, for at most the busy budget.
int execRetrying(PPMS_IRegistrySvc *svc, Query q)
{
    return whileBusy([&] {
        Stmt st(svc, q);
        if (!st.ok())
            return SQLITE_ERROR;
        int rc = noted(sqlite3_step(st.get()));
        st.finalize();
        return rc == SQLITE_DONE ? SQLITE_OK : rc;
    });
}

int failFast(void *, int) { return 0; }

bool usable(PPMS_IRegFolder *f) { return f != nullptr && f->service != nullptr && f->path != nullptr; }

// Bounds of the paths below `path`.
std::pair<UStr, UStr> below(const UStr &path) { return {path + PLang_UChar('/'), path + PLang_UChar('0')}; }

bool startsBelow(const UStr &candidate, const UStr &path)
{
    return candidate.size() > path.size() + 1 && candidate.compare(0, path.size(), path) == 0 &&
           candidate[path.size()] == '/';
}

// One transaction level around a folder operation.
class Level {
public:
    explicit Level(PPMS_IRegFolder *f) : f_(f) { open_ = begin_transaction(f) == PLANG_OK; }
    // A failed operation closes its level with commit too: its one
    // statement has either run whole or not at all.
    ~Level()
    {
        if (open_)
            commit_transaction(f_, 1);
    }
    // Ends a successful operation: its result is the commit's, so a commit
    // that fails (and rolls back) is not reported as stored.
    DM_Status close()
    {
        if (!open_)
            return PPMS_REG_E_DB;
        open_ = false;
        return commit_transaction(f_, 1);
    }
    Level(const Level &) = delete;
    Level &operator=(const Level &) = delete;
    bool open() const { return open_; }

private:
    PPMS_IRegFolder *f_;
    bool open_;
};


DM_Status openDb(PPMS_IRegistrySvc *svc)
{
    // Kept statements belong to the connection they were prepared on.
    dropStatements(svc);
    std::string dir = dataPath("");
    std::string path = dataPath("reg.db");
    if (path.empty())
        return PPMS_REG_E_DB;
    makeDirs(dir);
    // Made owner-only before SQLite opens it; SQLite gives its journal the
    // database file's mode.
    int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd >= 0)
        close(fd);
    int rc = sqlite3_open(path.c_str(), &svc->db);
    if (rc != SQLITE_OK) {
        if (svc->db != nullptr)
            sqlite3_close(svc->db);
        svc->db = nullptr;
        return static_cast<DM_Status>(rc);
    }
    sqlite3_busy_timeout(svc->db, 500);
    rc = sqlite3_busy_handler(svc->db, failFast, nullptr);
    // A new database keeps its text in UTF-16 as the paths arrive: in a
    // UTF-8 database SQLite would turn U+FFFE, U+FFFF and lone surrogates
    // into U+FFFD, and two different node names would become one folder.
    // (An existing database keeps its encoding; this does nothing there.)
    // The table's creation fails on every open but the first; running out
    // of memory there (or while setting the encoding) fails the open, so
    // that no service is handed out on a database without its table.
    if (noted(sqlite3_exec(svc->db, "PRAGMA encoding = 'UTF-16le';", nullptr, nullptr, nullptr)) == SQLITE_NOMEM ||
        noted(sqlite3_exec(svc->db, PPMS_REG_CREATE_TABLE, nullptr, nullptr, nullptr)) == SQLITE_NOMEM) {
        closeDb(svc);
        return static_cast<DM_Status>(SQLITE_NOMEM);
    }
    svc->depth = 0;
    return static_cast<DM_Status>(rc);
}

// The rule of every entry below: nothing throws out of it. A throwing
// allocation (the path and list work uses standard strings and vectors)
// ends the entry with the no-memory status, as does a database error that
// came from SQLite running out of memory. What the entry had bound or
// begun is undone by the destructors on the way out.
template <typename Body> DM_Status guarded(DM_Status noMemory, Body body)
{
    bool outer = t_sqliteNoMem;
    t_sqliteNoMem = false;
    DM_Status st;
    try {
        st = body();
    } catch (const std::bad_alloc &) {
        st = noMemory;
    }
    bool mine = t_sqliteNoMem;
    t_sqliteNoMem = outer || mine;
    return mine && st == PPMS_REG_E_DB ? noMemory : st;
}

} // namespace

extern "C" {

DM_Status PPMS_IRegistrySvc_getDbPath(char **out)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        if (out == nullptr)
            return PPMS_REG_E_NULL;
        std::string path = dataPath("reg.db");
        *out = strdup(path.c_str());
        return *out != nullptr ? PLANG_OK : PLANG_E_NO_MEMORY;
    });
}

DM_Status PPMS_IRegistrySvc_createIns(PPMS_IRegistrySvc **out)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        if (out == nullptr)
            return PPMS_REG_E_NULL;
        auto *svc = static_cast<PPMS_IRegistrySvc *>(calloc(1, sizeof(PPMS_IRegistrySvc)));
        if (svc == nullptr)
            return PLANG_E_NO_MEMORY;
        // A start never deletes what an earlier start stored, whether or not the
        // factory bootstrap has written its marker; a fresh device has no
        // "reg.db" and begins from an empty registry anyway.
        DM_Status st = PPMS_IRegistrySvc_initdb(svc);
        if (st != PLANG_OK) {
            DM_LOG(MHA_MODULE_DM, 1, "error in PPMS_IRegistrySvc_initdb()");
            PPMS_IRegistrySvc_destroyIns(svc);
            return st;
        }
        *out = svc;
        return PLANG_OK;
    });
}

DM_Status PPMS_IRegistrySvc_resetDB(void)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        std::string path = dataPath("reg.db");
        if (!fileExists(path)) {
            DM_LOG(MHA_MODULE_DM, 3, "PPMS_IRegistrySvc_resetDB: Db file not present");
            return PLANG_OK;
        }
        if (fileExists(dataPath("bootstrap.dat"))) {
            DM_LOG(MHA_MODULE_DM, 3, "PPMS_IRegistrySvc_resetDB: bootstrap.dat is present");
            return PLANG_OK;
        }
        return DMClientAdaptor_delete_database(path.c_str());
    });
}

DM_Status PPMS_IRegistrySvc_initdb(PPMS_IRegistrySvc *svc)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        if (svc == nullptr)
            return PPMS_REG_E_NULL;
        return openDb(svc);
    });
}

DM_Status PPMS_IRegistrySvc_destroyIns(PPMS_IRegistrySvc *svc)
{
    if (svc == nullptr)
        return PLANG_OK;
    int rc = closeDb(svc);
    free(svc);
    return static_cast<DM_Status>(rc);
}

DM_Status PPMS_IRegistrySvc_RegistryReset(void)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        PPMS_IPluginContext *pc = nullptr;
        DM_PPMS_IPluginContext_getContext(&pc);
        if (pc == nullptr || pc->registry == nullptr)
            return PPMS_REG_E_NULL;
        PPMS_IRegistrySvc *svc = pc->registry;
        closeDb(svc);
        // An explicit reset (unlike a start) clears a registry that the factory
        // bootstrap has not confirmed.
        PPMS_IRegistrySvc_resetDB();
        return PPMS_IRegistrySvc_initdb(svc);
    });
}

DM_Status PPMS_IRegFolder_CreateBasePath(PPMS_IRegistrySvc *svc, uint32_t area1, uint32_t area2,
                                         PPMS_IRegFolder **out)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        if (svc == nullptr || area1 == 0 || area2 == 0 || out == nullptr)
            return PPMS_REG_E_NULL;
        char buf[100];
        snprintf(buf, sizeof buf, "./%d/%d", static_cast<int>(area1), static_cast<int>(area2));
        return newFolder(svc, fromAscii(buf), PLANG_E_NO_MEMORY, out);
    });
}

DM_Status PPMS_IRegistrySvc_getRegFolder(PPMS_IRegistrySvc *svc, void *, uint32_t area1, uint32_t area2,
                                         PPMS_IRegFolder **out)
{
    return PPMS_IRegFolder_CreateBasePath(svc, area1, area2, out);
}

DM_Status PPMS_IRegFolder_getFolderByPath(PPMS_IRegFolder *f, const PLang_UChar *relative, PPMS_IRegFolder **out)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || relative == nullptr || out == nullptr)
            return PPMS_REG_E_NULL;
        return newFolder(f->service, toU(f->path) + PLang_UChar('/') + toU(relative), PPMS_REG_E_NO_MEMORY, out);
    });
}

DM_Status PPMS_IRegFolder_createFolder(PPMS_IRegFolder *f, const PLang_UChar *rel, PPMS_IRegFolder **out)
{
    return PPMS_IRegFolder_getFolderByPath(f, rel, out);
}

DM_Status PPMS_IRegFolder_createFolderByPath(PPMS_IRegFolder *f, const PLang_UChar *rel, PPMS_IRegFolder **out)
{
    return PPMS_IRegFolder_getFolderByPath(f, rel, out);
}

DM_Status PPMS_IRegFolder_destroyIns(PPMS_IRegFolder *f)
{
    if (f == nullptr)
        return PLANG_OK;
    DM_LOG(MHA_MODULE_DM, 4, "Enter into PPMS_IRegFolder_destroyIns function");
    free(f->path);
    free(f);
    return PLANG_OK;
}

DM_Status begin_transaction(PPMS_IRegFolder *f)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f))
            return PPMS_REG_E_NULL;
        PPMS_IRegistrySvc *svc = f->service;
        if (svc->db == nullptr)
            return PPMS_REG_E_DB;
        // SQLite ends a transaction by itself when a statement in it runs
        // out of memory or meets an I/O error; the levels still open must
        // not go on writing outside it, each write committing alone.
        if (svc->depth > 0 && sqlite3_get_autocommit(svc->db) != 0)
            return PPMS_REG_E_DB;
        if (svc->depth == 0) {
            // A database held by another process is waited for a bounded time;
            // a level is counted only once it is really open. Its end is
            // prepared first, so that no transaction stays open for want
            // of the memory to end it.
            sqlite3_stmt *end = nullptr;
            if (prepared(svc, kCommit, &end) != SQLITE_OK || prepared(svc, kRollback, &end) != SQLITE_OK)
                return PPMS_REG_E_DB;
            int rc = execRetrying(svc, kBegin);
            if (rc != SQLITE_OK) {
                DM_LOG(MHA_MODULE_DM, 1, "begin exclusive failed: %d", rc);
                return PPMS_REG_E_DB;
            }
        }
        svc->depth++;
        return PLANG_OK;
    });
}

DM_Status commit_transaction(PPMS_IRegFolder *f, int32_t commit)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f))
            return PPMS_REG_E_NULL;
        PPMS_IRegistrySvc *svc = f->service;
        if (svc->db == nullptr || svc->depth <= 0)
            return PPMS_REG_E_DB;
        if (--svc->depth > 0)
            return PLANG_OK;
        int rc = execRetrying(svc, commit ? kCommit : kRollback);
        if (rc != SQLITE_OK) {
            // Nothing stays half open for the next caller.
            if (sqlite3_get_autocommit(svc->db) == 0)
                execRetrying(svc, kRollback);
            return PPMS_REG_E_DB;
        }
        return PLANG_OK;
    });
}

DM_Status PPMS_IRegFolder_getValue(PPMS_IRegFolder *f, uint32_t keyId, uint8_t **value, uint32_t *length,
                                   uint32_t *keyType)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || keyId == 0 || value == nullptr || length == nullptr || keyType == nullptr)
            return PPMS_REG_E_NULL;
        Stmt st(f->service, kGetValue);
        if (!st.ok() || !st.text(1, toU(f->path)) || !st.integer(2, keyId))
            return PPMS_REG_E_DB;
        int rc = st.step();
        if (rc == SQLITE_DONE)
            return PPMS_REG_E_NO_KEY;
        if (rc != SQLITE_ROW)
            return PPMS_REG_E_DB;
        const void *blob = sqlite3_column_blob(st.get(), 1);
        int n = sqlite3_column_bytes(st.get(), 1);
        auto *buf = static_cast<uint8_t *>(calloc(static_cast<size_t>(n) + 2, 1));
        if (buf == nullptr)
            return PPMS_REG_E_NO_MEMORY;
        if (n > 0 && blob != nullptr)
            memcpy(buf, blob, static_cast<size_t>(n));
        *value = buf;
        *length = static_cast<uint32_t>(n);
        *keyType = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0));
        return PLANG_OK;
    });
}

DM_Status PPMS_IRegFolder_setValue(PPMS_IRegFolder *f, uint32_t keyId, uint32_t keyType, const void *value,
                                   uint32_t length)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || keyId == 0 || (value == nullptr && length != 0))
            return PPMS_REG_E_NULL;
        if (length > 0x7FFFFFFFu)
            return PLANG_E_INVALID;
        Level level(f);
        if (!level.open())
            return PPMS_REG_E_DB;
        Stmt st(f->service, kUpsert);
        if (!st.ok() || !st.text(1, toU(f->path)) || !st.integer(2, keyId) || !st.integer(3, keyType) ||
            !st.blob(4, value, length) || st.step() != SQLITE_DONE || st.finalize() != SQLITE_OK)
            return PPMS_REG_E_DB;
        return level.close();
    });
}

DM_Status PPMS_IRegFolder_createKey(PPMS_IRegFolder *f, uint32_t keyId, uint32_t keyType, const void *value,
                                    uint32_t length)
{
    return PPMS_IRegFolder_setValue(f, keyId, keyType, value, length);
}

DM_Status PPMS_IRegFolder_removeValue(PPMS_IRegFolder *f, uint32_t keyId)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || keyId == 0)
            return PPMS_REG_E_NULL;
        Level level(f);
        if (!level.open())
            return PPMS_REG_E_DB;
        Stmt st(f->service, kRemove);
        if (!st.ok() || !st.text(1, toU(f->path)) || !st.integer(2, keyId) || st.step() != SQLITE_DONE)
            return PPMS_REG_E_DB;
        if (st.finalize() != SQLITE_OK)
            return PPMS_REG_E_DB;
        return level.close();
    });
}

DM_Status PPMS_IRegFolder_deleteKey(PPMS_IRegFolder *f, uint32_t keyId) { return PPMS_IRegFolder_removeValue(f, keyId); }

DM_Status PPMS_IRegFolder_clear(PPMS_IRegFolder *f)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f))
            return PPMS_REG_E_NULL;
        Level level(f);
        if (!level.open())
            return PPMS_REG_E_DB;
        Stmt st(f->service, kClear);
        if (!st.ok() || !st.text(1, toU(f->path)) || st.step() != SQLITE_DONE)
            return PPMS_REG_E_DB;
        if (st.finalize() != SQLITE_OK)
            return PPMS_REG_E_DB;
        return level.close();
    });
}

DM_Status PPMS_IRegFolder_remove(PPMS_IRegFolder *f) { return PPMS_IRegFolder_clear(f); }

DM_Status PPMS_IRegFolder_getKeys(PPMS_IRegFolder *f, uint32_t **keys, uint32_t *count)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || keys == nullptr || count == nullptr)
            return PPMS_REG_E_NULL;
        *keys = nullptr;
        *count = 0;
        Stmt st(f->service, kKeys);
        if (!st.ok() || !st.text(1, toU(f->path)))
            return PPMS_REG_E_DB;
        std::vector<uint32_t> ids;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW)
            ids.push_back(static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0)));
        if (rc != SQLITE_DONE)
            return PPMS_REG_E_DB;
        if (ids.empty())
            return PPMS_REG_E_NO_KEY;
        auto *out = static_cast<uint32_t *>(malloc(ids.size() * sizeof(uint32_t)));
        if (out == nullptr)
            return PPMS_REG_E_NO_MEMORY;
        memcpy(out, ids.data(), ids.size() * sizeof(uint32_t));
        *keys = out;
        *count = static_cast<uint32_t>(ids.size());
        return PLANG_OK;
    });
}

DM_Status PPMS_IRegFolder_getFolders(PPMS_IRegFolder *f, PLang_UChar ***names, uint32_t *count)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || names == nullptr || count == nullptr)
            return PPMS_REG_E_NULL;
        *names = nullptr;
        *count = 0;
        UStr path = toU(f->path);
        auto range = below(path);
        Stmt st(f->service, kSubPaths);
        if (!st.ok() || !st.text(1, range.first) || !st.text(2, range.second))
            return PPMS_REG_E_DB;
        std::vector<UStr> found;
        int rc;
        while ((rc = st.step()) == SQLITE_ROW) {
            UStr p = columnU(st.get(), 0);
            if (!startsBelow(p, path))
                continue;
            size_t from = path.size() + 1;
            size_t end = p.find(PLang_UChar('/'), from);
            UStr name = p.substr(from, end == UStr::npos ? UStr::npos : end - from);
            bool seen = false;
            for (const UStr &n : found)
                seen = seen || n == name;
            if (!seen && !name.empty())
                found.push_back(name);
        }
        if (rc != SQLITE_DONE)
            return PPMS_REG_E_DB;
        if (found.empty())
            return PPMS_REG_E_NO_FOLDERS;
        auto **out = static_cast<PLang_UChar **>(calloc(found.size(), sizeof(PLang_UChar *)));
        if (out == nullptr)
            return PPMS_REG_E_NO_MEMORY;
        for (size_t i = 0; i < found.size(); ++i) {
            out[i] = dupU(found[i]);
            if (out[i] == nullptr) {
                for (size_t j = 0; j < i; ++j)
                    free(out[j]);
                free(out);
                return PPMS_REG_E_NO_MEMORY;
            }
        }
        *names = out;
        *count = static_cast<uint32_t>(found.size());
        return PLANG_OK;
    });
}

int32_t PPMS_IRegFolder_folderExists(PPMS_IRegFolder *f, const PLang_UChar *name)
{
    if (!usable(f) || name == nullptr)
        return 0;
    try {
        Stmt st(f->service, kCountPath);
        if (!st.ok() || !st.text(1, toU(f->path) + PLang_UChar('/') + toU(name)) || st.step() != SQLITE_ROW)
            return 0;
        return sqlite3_column_int64(st.get(), 0) > 0 ? 1 : 0;
    } catch (const std::bad_alloc &) {
        return 0; // "no" is also the answer for errors
    }
}

DM_Status PPMS_IRegFolder_folderRename(PPMS_IRegFolder *f, const PLang_UChar *newName)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (f == nullptr || newName == nullptr)
            return PLANG_OK;
        if (!usable(f) || f->service->db == nullptr)
            return PPMS_REG_E_DB;
        UStr old = toU(f->path);
        size_t slash = old.rfind(PLang_UChar('/'));
        UStr fresh = (slash == UStr::npos ? UStr() : old.substr(0, slash)) + PLang_UChar('/') + toU(newName);
        if (fresh == old)
            return PLANG_OK;
        Level level(f);
        if (!level.open())
            return PPMS_REG_E_DB;
        PPMS_IRegistrySvc *svc = f->service;
        // Each row's old and new path and key, all made before the first
        // row moves: nothing that can run out of memory stands between the
        // savepoint and its release or rollback but SQLite itself.
        struct Move {
            UStr from, to;
            uint32_t key;
        };
        std::vector<Move> moves;
        {
            auto range = below(old);
            Stmt st(svc, kRenameRows);
            if (!st.ok() || !st.text(1, old) || !st.text(2, range.first) || !st.text(3, range.second))
                return PPMS_REG_E_DB;
            int rc;
            while ((rc = st.step()) == SQLITE_ROW) {
                UStr p = columnU(st.get(), 0);
                if (p == old || startsBelow(p, old))
                    moves.push_back({p, fresh + p.substr(old.size()),
                                     static_cast<uint32_t>(sqlite3_column_int64(st.get(), 1))});
            }
            if (rc != SQLITE_DONE)
                return PPMS_REG_E_DB;
        }
        sqlite3_stmt *ready = nullptr;
        for (Query q : {kRenameOne, kSavepoint, kRollbackTo, kRelease, kRollback})
            if (prepared(svc, q, &ready) != SQLITE_OK)
                return PPMS_REG_E_DB;
        // All rows move or none: a row that would land on an existing one undoes
        // the whole rename.
        if (execRetrying(svc, kSavepoint) != SQLITE_OK)
            return PPMS_REG_E_DB;
        bool failed = false;
        for (const Move &m : moves) {
            Stmt st(svc, kRenameOne);
            if (!st.ok() || !st.text(1, m.to) || !st.text(2, m.from) || !st.integer(3, m.key) ||
                st.step() != SQLITE_DONE) {
                failed = true;
                break;
            }
        }
        if (!failed && execRetrying(svc, kRelease) == SQLITE_OK)
            return level.close();
        // A savepoint that cannot be rolled back to (or whose transaction
        // SQLite has already ended) takes the whole transaction with it;
        // an outer level then fails when it goes on or commits.
        if (sqlite3_get_autocommit(svc->db) == 0 &&
            (execRetrying(svc, kRollbackTo) != SQLITE_OK || execRetrying(svc, kRelease) != SQLITE_OK))
            execRetrying(svc, kRollback);
        if (!t_sqliteNoMem)
            DM_LOG(MHA_MODULE_DM, 1, "folder rename collides with existing keys");
        return PPMS_REG_E_DB;
    });
}

DM_Status PPMS_IRegFolder_getFolderData(PPMS_IRegFolder *f, PPMS_IRegFolderData **out)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || out == nullptr)
            return PPMS_REG_E_NULL;
        Stmt st(f->service, kFolderData);
        if (!st.ok() || !st.text(1, toU(f->path)))
            return PPMS_REG_E_DB;
        auto *data = static_cast<PPMS_IRegFolderData *>(calloc(1, sizeof(PPMS_IRegFolderData)));
        if (data == nullptr)
            return PPMS_REG_E_NO_MEMORY;
        // Grown in place, so that no entry is ever held only by a container
        // that could throw: on any failure the record frees what it holds.
        uint32_t capacity = 0;
        int rc;
        bool oom = false;
        while ((rc = st.step()) == SQLITE_ROW) {
            if (data->count == capacity) {
                uint32_t grown = capacity == 0 ? 8 : capacity * 2;
                auto *more = static_cast<PPMS_IRegEntry **>(realloc(data->entries, grown * sizeof(PPMS_IRegEntry *)));
                if (more == nullptr) {
                    oom = true;
                    break;
                }
                data->entries = more;
                capacity = grown;
            }
            auto *e = static_cast<PPMS_IRegEntry *>(calloc(1, sizeof(PPMS_IRegEntry)));
            int n = sqlite3_column_bytes(st.get(), 2);
            const void *blob = sqlite3_column_blob(st.get(), 2);
            if (e != nullptr)
                e->value = static_cast<uint8_t *>(calloc(static_cast<size_t>(n) + 2, 1));
            if (e == nullptr || e->value == nullptr) {
                free(e);
                oom = true;
                break;
            }
            if (n > 0 && blob != nullptr)
                memcpy(e->value, blob, static_cast<size_t>(n));
            e->length = static_cast<uint32_t>(n);
            e->keyId = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 0));
            e->keyType = static_cast<uint32_t>(sqlite3_column_int64(st.get(), 1));
            data->entries[data->count++] = e;
        }
        if (oom || rc != SQLITE_DONE) {
            PPMS_IRegFolder_destroyFolderData(data);
            return oom ? PPMS_REG_E_NO_MEMORY : PPMS_REG_E_DB;
        }
        *out = data;
        return PLANG_OK;
    });
}

DM_Status PPMS_IRegFolder_destroyFolderData(PPMS_IRegFolderData *data)
{
    if (data == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; i < data->count; ++i) {
        free(data->entries[i]->value);
        free(data->entries[i]);
    }
    free(data->entries);
    free(data);
    return PLANG_OK;
}

DM_Status PPMS_IRegFolder_getAbsolutePath(PPMS_IRegFolder *f, PLang_UChar **out)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || out == nullptr)
            return PPMS_REG_E_NULL;
        *out = dupU(toU(f->path));
        return *out != nullptr ? PLANG_OK : PPMS_REG_E_NO_MEMORY;
    });
}

DM_Status PPMS_IRegFolder_getName(PPMS_IRegFolder *f, PLang_UChar **out)
{
    return guarded(PPMS_REG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || out == nullptr)
            return PPMS_REG_E_NULL;
        UStr p = toU(f->path);
        size_t slash = p.rfind(PLang_UChar('/'));
        if (slash == UStr::npos) {
            *out = nullptr;
            return PLANG_OK;
        }
        *out = dupU(p.substr(slash + 1));
        return *out != nullptr ? PLANG_OK : PPMS_REG_E_NO_MEMORY;
    });
}

DM_Status PPMS_IRegFolder_getParent(PPMS_IRegFolder *f, PPMS_IRegFolder **out)
{
    return guarded(PLANG_E_NO_MEMORY, [&]() -> DM_Status {
        if (!usable(f) || out == nullptr)
            return PPMS_REG_E_NULL;
        UStr p = toU(f->path);
        size_t slash = p.rfind(PLang_UChar('/'));
        *out = nullptr;
        if (slash == UStr::npos)
            return PLANG_OK;
        return newFolder(f->service, p.substr(0, slash), PLANG_E_NO_MEMORY, out);
    });
}

DM_Status PPMS_IRegFolder_getFolder(void) { return PPMS_REG_E_NOT_SUPPORTED; }
DM_Status PPMS_IRegFolder_getKeysAsStr(void) { return PPMS_REG_E_NOT_SUPPORTED; }
DM_Status PPMS_IRegFolder_getFoldersAsStr(void) { return PPMS_REG_E_NOT_SUPPORTED; }
DM_Status PPMS_IRegFolder_unregisterChangeListener(void) { return PPMS_REG_E_NOT_SUPPORTED; }
DM_Status PPMS_IRegFolder_flush(void) { return PPMS_REG_E_NOT_SUPPORTED; }

} // extern "C"
