// Tiles per second through the memory cache, "Grid.ca" and the ".dat"
// files, in the same loop as a peer keeping the same 20 KB tiles: for the
// memory cache an in-memory LRU map, for the files SQLite 3 keeping them as
// blobs by key (prepared statements, WAL, synchronous=NORMAL). The sides
// take turns at going first (bench/peer_ratio.h); "ours/<peer>" is the
// ratio of the rates (above 1 ours is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <list>
#include <mutex>
#include <unordered_map>
#include <utility>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../mapengine/platform/tests/EngineEnv.h"
#include "../peer_ratio.h"
#include "CGridDataCache.h"
#include "COfflineDataCache.h"
#include "VMem.h"

using namespace zmengine;

namespace {

const int kTileBytes = 20 * 1024;
const int kTiles = 256;
const int kWrites = 3000;

struct Scratch {
    Scratch() {
        char tmpl[] = "/tmp/zmtilebenchXXXXXX";
        path = mkdtemp(tmpl);
    }
    ~Scratch() { std::system(("rm -rf '" + path + "'").c_str()); }
    std::string path;
};

class Sqlite {
public:
    explicit Sqlite(const std::string& file) {
        sqlite3_open(file.c_str(), &db_);
        sqlite3_exec(db_, "PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL;"
                          "CREATE TABLE IF NOT EXISTS tiles(key TEXT PRIMARY KEY, data BLOB);",
                     nullptr, nullptr, nullptr);
        sqlite3_prepare_v2(db_, "INSERT OR REPLACE INTO tiles(key, data) VALUES(?, ?)", -1, &put_, nullptr);
        sqlite3_prepare_v2(db_, "SELECT data FROM tiles WHERE key = ?", -1, &get_, nullptr);
    }
    ~Sqlite() {
        sqlite3_finalize(put_);
        sqlite3_finalize(get_);
        sqlite3_close(db_);
    }
    void Put(const std::string& key, const std::vector<unsigned char>& bytes) {
        sqlite3_bind_text(put_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_blob(put_, 2, bytes.data(), static_cast<int>(bytes.size()), SQLITE_STATIC);
        sqlite3_step(put_);
        sqlite3_reset(put_);
    }
    int Get(const std::string& key) {
        sqlite3_bind_text(get_, 1, key.c_str(), -1, SQLITE_TRANSIENT);
        int n = 0;
        if (sqlite3_step(get_) == SQLITE_ROW) {
            benchmark::DoNotOptimize(sqlite3_column_blob(get_, 0));
            n = sqlite3_column_bytes(get_, 0);
        }
        sqlite3_reset(get_);
        return n;
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* put_ = nullptr;
    sqlite3_stmt* get_ = nullptr;
};

// The in-memory peer of the memory cache: the same tiles in an LRU list
// indexed by a std::unordered_map, behind a mutex as ours is, a hit moved
// to the front and handed out by pointer.
class LruTiles {
public:
    explicit LruTiles(size_t capacity) : capacity_(capacity) {}
    void Put(const std::string& key, const std::vector<unsigned char>& bytes) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = index_.find(key);
        if (it != index_.end()) order_.erase(it->second);
        order_.push_front({key, bytes});
        index_[key] = order_.begin();
        if (order_.size() > capacity_) {
            index_.erase(order_.back().first);
            order_.pop_back();
        }
    }
    const unsigned char* Get(const std::string& key, int& length) {
        std::lock_guard<std::mutex> guard(lock_);
        auto it = index_.find(key);
        if (it == index_.end()) {
            length = 0;
            return nullptr;
        }
        order_.splice(order_.begin(), order_, it->second);
        length = static_cast<int>(it->second->second.size());
        return it->second->second.data();
    }

private:
    using Entry = std::pair<std::string, std::vector<unsigned char>>;
    size_t capacity_;
    std::mutex lock_;
    std::list<Entry> order_;
    std::unordered_map<std::string, std::list<Entry>::iterator> index_;
};

// The n-th tile, in file order, of the level-18 file of region (0, file).
std::string DatTile(int n, int file = 0) { return std::to_string(n / 128) + "_" + std::to_string(file * 128 + n % 128); }

std::string Key(int i) { return "/18_" + std::to_string(1000 + i) + "_7"; }

std::vector<unsigned char> Tile(int seed) {
    std::vector<unsigned char> v(kTileBytes);
    for (size_t i = 0; i < v.size(); ++i) v[i] = static_cast<unsigned char>(i * 31 + static_cast<size_t>(seed));
    return v;
}

enum Store { kMemory, kGridCa, kDat };

// One case: ours does the read or write on the store, the peer the same.
void Run(benchmark::State& state, Store store, bool write) {
    zmtest::EngineEnv env;
    Scratch dir;
    const std::vector<unsigned char> bytes = Tile(3);
    Sqlite sqlite(dir.path + "/tiles.db");
    CGridDataCache memory;
    memory.InitGridDataCache(CVString((dir.path + "/Data.Index").c_str()), CVString((dir.path + "/Grid.ca").c_str()),
                             kTiles, store == kGridCa ? 2 * kTiles : 0, 0x6400000);
    CGridDataFileCache* files = memory.GetFileCache();
    COfflineDataCache offline;
    offline.SetOfflineDataParam(CVString((dir.path + "/").c_str()), CVString("10000001"), 0);
    int count = 0;
    offline.CreateOfflineDat(11, CVString("0_0"), 18, 18, count);
    for (int i = 0; i < kTiles; ++i) {
        sqlite.Put(Key(i), bytes);
        CVArray<tagGirdData, tagGirdData&> one;
        one.SetAtGrow(0, tagGirdData{18, 1000 + i, 7, const_cast<unsigned char*>(bytes.data()), kTileBytes});
        if (!write) memory.AddToGridDataCache(one, store == kGridCa);
        if (!write && store == kDat)
            offline.WriteGridData(11, CVString(DatTile(i).c_str()), 18, 18, 18, bytes.data(), kTileBytes);
    }
    // Keys made before the loop, one sequence per side (the sides take turns
    // at going first, each on its own index through the same keys).
    const int kKeys = write ? kTiles + kWrites + 1 : kTiles;
    std::vector<std::string> keys;
    std::vector<CVString> vkeys;
    for (int k = 0; k < kKeys; ++k) {
        keys.push_back(Key(k));
        vkeys.emplace_back(keys.back().c_str());
    }
    LruTiles lru(kTiles);
    if (store == kMemory)
        for (int k = 0; k < kTiles; ++k) lru.Put(keys[k], bytes);
    int oursAt = 0, peerAt = 0, written = 0, datFile = 0, failures = 0;
    auto index = [write](int& at) {
        const int i = at++;
        return write ? kTiles + 1 + i % kWrites : i % kTiles;
    };
    // Memory hits are batched so that reading the clock does not weigh on
    // either side.
    const int batch = store == kMemory ? 64 : 1;
    auto oursOne = [&] {
        const int at = oursAt;
        const CVString& vkey = vkeys[index(oursAt)];
        const int k = at % kTiles;
        if (store == kMemory) {
            int n = 0;
            failures += !memory.AskForGridDataCache(vkey, n);
        } else if (store == kGridCa && !write) {
            tagMemIndex* r = files->AskForGridMemData(vkey);
            failures += !r;
            if (r) {
                CVMem::Deallocate(r->pData);
                r->pData = nullptr;
            }
        } else if (store == kGridCa) {
            tagMemIndex image;
            std::memset(&image, 0, sizeof image);
            image.pData = const_cast<unsigned char*>(bytes.data());
            image.nLength = kTileBytes;
            failures += !files->AddGridMemData(vkey, &image);
        } else if (!write) {
            unsigned char* out = nullptr;
            int n = 0;
            failures += !offline.ReadGridData(11, CVString(DatTile(k).c_str()), 18, &out, n);
            CVMem::Deallocate(out);
        } else {
            // A level-18 file takes 16384 tiles in order; a fresh one every
            // 512 keeps the disk use small.
            if (written == 512) {
                offline.DeleteDat(0, CVString(("0_" + std::to_string(datFile) + "_18").c_str()), 0, 0);
                ++datFile;
                offline.CreateOfflineDat(11, CVString(("0_" + std::to_string(datFile)).c_str()), 18, 18, count);
                written = 0;
            }
            failures += !offline.WriteGridData(11, CVString(DatTile(written, datFile).c_str()), 18, 18, 18, bytes.data(),
                                               kTileBytes);
            ++written;
        }
    };
    auto peerOne = [&] {
        const std::string& key = keys[index(peerAt)];
        if (store == kMemory) {
            int n = 0;
            failures += !lru.Get(key, n);
        } else if (write) {
            sqlite.Put(key, bytes);
        } else {
            benchmark::DoNotOptimize(sqlite.Get(key));
        }
    };
    const benchpeer::Costs us = benchpeer::Compare(
        state,
        [&] {
            for (int b = 0; b < batch; ++b) oursOne();
        },
        {{store == kMemory ? "lru_map" : "sqlite", [&] {
              for (int b = 0; b < batch; ++b) peerOne();
          }}});
    if (failures) state.SkipWithError("a tile operation failed");
    if (us.ours > 0 && us.peers[0] > 0) {
        state.counters["ours_tiles_per_s"] = batch * 1e6 / us.ours;
        state.counters["peer_tiles_per_s"] = batch * 1e6 / us.peers[0];
    }
}

void BM_ReadMemory(benchmark::State& s) { Run(s, kMemory, false); }
void BM_ReadGridCa(benchmark::State& s) { Run(s, kGridCa, false); }
void BM_ReadDat(benchmark::State& s) { Run(s, kDat, false); }
void BM_WriteGridCa(benchmark::State& s) { Run(s, kGridCa, true); }
void BM_WriteDat(benchmark::State& s) { Run(s, kDat, true); }

BENCHMARK(BM_ReadMemory);
BENCHMARK(BM_ReadGridCa);
BENCHMARK(BM_ReadDat);
BENCHMARK(BM_WriteGridCa)->Iterations(kWrites);
BENCHMARK(BM_WriteDat)->Iterations(kWrites);

}  // namespace
