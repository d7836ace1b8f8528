// Registry writes against raw SQLite doing the same writes with one prepared
// statement in one transaction, on the same kind of file in the same run.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <sqlite3.h>
#include <string>
#include <unistd.h>

#include "PPMS_IRegistrySvc.h"
#include "dm_doubles.hpp"

namespace {

constexpr int kWrites = 100;
const uint8_t kValue[24] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24};

struct Fixture {
    std::string root = dmtest::makeRoot();
    PPMS_IRegistrySvc *svc = nullptr;
    PPMS_IRegFolder *folder = nullptr;
    Fixture()
    {
        PPMS_IRegistrySvc_createIns(&svc);
        PPMS_IRegFolder *base = nullptr;
        PPMS_IRegistrySvc_getRegFolder(svc, nullptr, PPMS_REG_AREA_1, PPMS_REG_AREA_2, &base);
        const PLang_UChar rel[] = {'D', 'M', '/', 'S', 'E', 'S', 'S', 'I', 'O', 'N', 'M', 'G', 'R', 0};
        PPMS_IRegFolder_getFolderByPath(base, rel, &folder);
        PPMS_IRegFolder_destroyIns(base);
    }
    ~Fixture()
    {
        PPMS_IRegFolder_destroyIns(folder);
        PPMS_IRegistrySvc_destroyIns(svc);
        dmtest::removeTree(root);
    }
};

// Each write is its own transaction level, as callers use it.
void BM_RegistryWritesAlone(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state)
        for (int k = 1; k <= kWrites; ++k)
            if (PPMS_IRegFolder_setValue(f.folder, static_cast<uint32_t>(k), 1, kValue, sizeof kValue) != 0)
                state.SkipWithError("write failed");
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_RegistryWritesAlone)->Unit(benchmark::kMillisecond);

void BM_RegistryWritesInOneOuterTransaction(benchmark::State &state)
{
    Fixture f;
    for (auto _ : state) {
        begin_transaction(f.folder);
        for (int k = 1; k <= kWrites; ++k)
            PPMS_IRegFolder_setValue(f.folder, static_cast<uint32_t>(k), 1, kValue, sizeof kValue);
        commit_transaction(f.folder, 1);
    }
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_RegistryWritesInOneOuterTransaction)->Unit(benchmark::kMillisecond);

// The peer: the same rows through one prepared statement in one transaction.
void BM_RawSqliteOnePreparedStatement(benchmark::State &state)
{
    Fixture f; // same directory layout and table
    char *path = nullptr;
    PPMS_IRegistrySvc_getDbPath(&path);
    std::string raw = std::string(path) + ".raw";
    free(path);
    sqlite3 *db = nullptr;
    sqlite3_open(raw.c_str(), &db);
    sqlite3_exec(db, "PRAGMA encoding = 'UTF-16le';", nullptr, nullptr, nullptr); // as the registry
    sqlite3_exec(db, PPMS_REG_CREATE_TABLE, nullptr, nullptr, nullptr);
    sqlite3_stmt *st = nullptr;
    sqlite3_prepare_v2(db, "INSERT OR REPLACE INTO registry_table(path, keyId, keyType, value) VALUES(?, ?, ?, ?);",
                       -1, &st, nullptr);
    const char16_t path16[] = u"./16777216/16908288/DM/SESSIONMGR";
    for (auto _ : state) {
        sqlite3_exec(db, "begin exclusive;", nullptr, nullptr, nullptr);
        for (int k = 1; k <= kWrites; ++k) {
            sqlite3_bind_text16(st, 1, path16, static_cast<int>(sizeof path16 - 2), SQLITE_STATIC);
            sqlite3_bind_int(st, 2, k);
            sqlite3_bind_int(st, 3, 1);
            sqlite3_bind_blob(st, 4, kValue, sizeof kValue, SQLITE_STATIC);
            sqlite3_step(st);
            sqlite3_reset(st);
        }
        sqlite3_exec(db, "commit;", nullptr, nullptr, nullptr);
    }
    sqlite3_finalize(st);
    sqlite3_close(db);
    state.SetItemsProcessed(state.iterations() * kWrites);
}
BENCHMARK(BM_RawSqliteOnePreparedStatement)->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();
