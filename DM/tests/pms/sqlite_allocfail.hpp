// Allocation-failure runs over the registry: SQLite's own blocks go
// through the countdown too, and the hundreds of databases a run writes and
// syncs live in memory when the host has a memory file system.
#pragma once
#include <cstdlib>
#include <sqlite3.h>
#include <string>

#include "allocfail.h"

namespace dmtest {

inline sqlite3_mem_methods &realSqliteMethods()
{
    static sqlite3_mem_methods real;
    return real;
}

inline void routeSqliteThroughCountdown()
{
    static bool done = false;
    if (done)
        return;
    done = true;
    sqlite3_shutdown();
    sqlite3_config(SQLITE_CONFIG_GETMALLOC, &realSqliteMethods());
    sqlite3_mem_methods m = realSqliteMethods();
    m.xMalloc = [](int n) { return allocfail_should_fail() ? nullptr : realSqliteMethods().xMalloc(n); };
    m.xRealloc = [](void *p, int n) { return allocfail_should_fail() ? nullptr : realSqliteMethods().xRealloc(p, n); };
    sqlite3_config(SQLITE_CONFIG_MALLOC, &m);
    sqlite3_initialize();
}

// A fresh ANDROIDHOST_ROOT named `prefix`-XXXXXX in /dev/shm, or in /tmp
// without one; "" when neither can be made. The caller removes it.
inline std::string makeMemoryRoot(const std::string &prefix)
{
    for (const char *dir : {"/dev/shm/", "/tmp/"}) {
        std::string tmpl = dir + prefix + "-XXXXXX";
        if (mkdtemp(&tmpl[0]) != nullptr) {
            setenv("ANDROIDHOST_ROOT", tmpl.c_str(), 1);
            return tmpl;
        }
    }
    return "";
}

} // namespace dmtest
