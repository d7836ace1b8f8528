// Registry writes against raw SQLite doing the same writes with prepared
// statements, on the same kind of file, interleaved in the same run. Every
// write stores a value that differs from the row's last one, so each commit
// reaches the disk; times are wall-clock, sync waits included.
//
// Counters: microseconds per write for each side and "ours/raw", the
// registry's write rate over raw SQLite's (above 1 the registry is faster).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

constexpr int kKeys = 100;

struct Value {
    uint8_t bytes[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};
    uint32_t serial = 0;
    // A value no row holds yet.
    const uint8_t *next()
    {
        ++serial;
        memcpy(bytes, &serial, sizeof serial);
        return bytes;
    }
};

struct Ours {
    PPMS_IRegistrySvc *svc = nullptr;
    PPMS_IRegFolder *folder = nullptr;
    Ours()
    {
        PPMS_IRegistrySvc_createIns(&svc);
        PPMS_IRegFolder *base = nullptr;
        PPMS_IRegistrySvc_getRegFolder(svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
        const PLang_UChar rel[] = {'D', 'M', '/', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 'M', 'G', 'R', 0};
        PPMS_IRegFolder_getFolderByPath(base, rel, &folder);
        PPMS_IRegFolder_destroyIns(base);
    }
    ~Ours()
    {
        PPMS_IRegFolder_destroyIns(folder);
        PPMS_IRegistrySvc_destroyIns(svc);
    }
    bool write(int key, const uint8_t *v, uint32_t n)
    {
        return PPMS_IRegFolder_setValue(folder, static_cast<uint32_t>(key), 1, v, n) == 0;
    }
    void begin() { begin_transaction(folder); }
    void commit() { commit_transaction(folder, 1); }
};

// The peer: a file beside the registry's, with its table and encoding, one
// prepared insert-or-replace and prepared transaction statements.
struct Raw {
    sqlite3 *db = nullptr;
    sqlite3_stmt *put = nullptr, *beginSt = nullptr, *commitSt = nullptr;
    Raw()
    {
        char *path = nullptr;
        PPMS_IRegistrySvc_getDbPath(&path);
        std::string raw = std::string(path) + ".raw";
        free(path);
        sqlite3_open(raw.c_str(), &db);
        sqlite3_exec(db, "PRAGMA encoding = 'UTF-16le';", nullptr, nullptr, nullptr);
        sqlite3_exec(db, PPMS_REG_CREATE_TABLE, nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db,
                           "INSERT OR REPLACE INTO registry_table(path, keyId, keyType, value) VALUES(?, ?, ?, ?);",
                           -1, &put, nullptr);
        sqlite3_prepare_v2(db, "begin exclusive;", -1, &beginSt, nullptr);
        sqlite3_prepare_v2(db, "commit;", -1, &commitSt, nullptr);
    }
    ~Raw()
    {
        sqlite3_finalize(put);
        sqlite3_finalize(beginSt);
        sqlite3_finalize(commitSt);
        sqlite3_close(db);
    }
    static bool run(sqlite3_stmt *st)
    {
        bool ok = sqlite3_step(st) == SQLITE_DONE;
        return sqlite3_reset(st) == SQLITE_OK && ok;
    }
    bool write(int key, const uint8_t *v, uint32_t n)
    {
        static const char16_t path16[] = u"./16777216/16908288/DM/SESSIONMGR";
        sqlite3_bind_text16(put, 1, path16, static_cast<int>(sizeof path16 - 2), SQLITE_STATIC);
        sqlite3_bind_int(put, 2, key);
        sqlite3_bind_int(put, 3, 1);
        sqlite3_bind_blob(put, 4, v, static_cast<int>(n), SQLITE_STATIC);
        return run(put);
    }
    void begin() { run(beginSt); }
    void commit() { run(commitSt); }
};

using Clock = std::chrono::steady_clock;

// Each iteration writes `writes` keys through the registry and then through
// raw SQLite; `outer` wraps each side's writes in one transaction, otherwise
// every write is its own, as single callers use the registry.
void compare(benchmark::State &state, int writes, bool outer)
{
    std::string root = dmtest::makeRoot();
    {
        Ours ours;
        Raw raw;
        Value value;
        double oursNs = 0, rawNs = 0;
        int key = 0;
        auto side = [&](auto &db) {
            auto t0 = Clock::now();
            if (outer)
                db.begin();
            for (int i = 0; i < writes; ++i)
                if (!db.write(1 + (key + i) % kKeys, value.next(), sizeof value.bytes))
                    state.SkipWithError("write failed");
            if (outer)
                db.commit();
            return std::chrono::duration<double, std::nano>(Clock::now() - t0).count();
        };
        for (auto _ : state) {
            oursNs += side(ours);
            rawNs += side(raw);
            key += writes;
        }
        double n = static_cast<double>(state.iterations()) * writes;
        state.counters["ours_us_per_write"] = oursNs / n / 1e3;
        state.counters["raw_us_per_write"] = rawNs / n / 1e3;
        state.counters["ours/raw"] = oursNs > 0 ? rawNs / oursNs : 0;
        state.SetItemsProcessed(state.iterations() * writes * 2);
    }
    dmtest::removeTree(root);
}

void BM_WritesEachInItsOwnTransaction(benchmark::State &state) { compare(state, 20, false); }
BENCHMARK(BM_WritesEachInItsOwnTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WritesInOneOuterTransaction(benchmark::State &state) { compare(state, 2000, true); }
BENCHMARK(BM_WritesInOneOuterTransaction)->Unit(benchmark::kMillisecond)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
