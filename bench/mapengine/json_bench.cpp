// The whole reply road of a POI list (UTF-8 to code page 0, the pre-pass,
// cJSON_ParseWithLength, ParsePoiListRst into records, freeing) against bare
// cJSON_Parse and cJSON_Delete on the same UTF-8 text, in the same run.
// The sides take turns at going first (bench/peer_ratio.h). Counters: MB/s
// of each side and ours/cjson, the ratio of the two rates (above 1 ours is
// faster). Ours allocates through engine memory, cJSON through malloc; a
// second peer, cjson_engine, is cJSON on engine memory.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <string>

#include "../../mapengine/platform/tests/EngineEnv.h"
#include "../peer_ratio.h"
#include "JsonObjParser.h"
#include "JsonReply.h"
#include "PoiListReply.h"
#include "VCMMap.h"
#include "VMem.h"

using namespace zmengine;

namespace {

zmtest::EngineEnv& Env() {
    static zmtest::EngineEnv env;
    return env;
}

// cJSON's hooks are process-wide: each side sets its own before its turn,
// ours the engine's memory (as JsonInstallHooks does), the peer plain
// malloc and free, as cJSON's users run it.
void* EngineMalloc(size_t n) { return CVMem::Allocate(static_cast<unsigned long>(n ? n : 1)); }
void EngineFree(void* p) { CVMem::Deallocate(p); }

void BM_PoiListReply(benchmark::State& state) {
    Env();
    JsonInstallHooks();
    cJSON_Hooks engine = {EngineMalloc, EngineFree};
    const std::string reply = PoiListReply(static_cast<size_t>(state.range(0)) * 1024);
    int pois = 0;
    const benchpeer::Costs us = benchpeer::Compare(
        state,
        [&] {
            cJSON_InitHooks(&engine);
            cJSON* tree = JsonParseReply(reply.data(), static_cast<unsigned>(reply.size()));
            tag_PoiRst rst;
            CJsonObjParser parser;
            parser.ParsePoiListRst(tree, rst);
            pois = rst.pois.GetSize();
            cJSON_Delete(tree);
        },
        {{"cjson", [&] {
              cJSON_InitHooks(nullptr);
              cJSON* bare = cJSON_Parse(reply.c_str());
              benchmark::DoNotOptimize(bare);
              cJSON_Delete(bare);
          }},
         // The same on engine memory: what the allocator alone makes of it.
         {"cjson_engine", [&] {
              cJSON_InitHooks(&engine);
              cJSON* bare = cJSON_Parse(reply.c_str());
              benchmark::DoNotOptimize(bare);
              cJSON_Delete(bare);
          }}});
    cJSON_InitHooks(&engine);
    if (us.ours > 0 && us.peers[0] > 0) {
        state.counters["ours_MB_per_s"] = double(reply.size()) / us.ours;
        state.counters["cjson_MB_per_s"] = double(reply.size()) / us.peers[0];
    }
    state.counters["pois"] = pois;
}
BENCHMARK(BM_PoiListReply)->Arg(20)->Arg(100)->Arg(250)->Unit(benchmark::kMicrosecond);

// Where the whole road's time goes, as shares of it: the conversion to code
// page 0, the pre-pass, cJSON on the converted text, and the records.
void BM_PoiListReplyParts(benchmark::State& state) {
    Env();
    JsonInstallHooks();
    const std::string reply = PoiListReply(static_cast<size_t>(state.range(0)) * 1024);
    double seconds[4] = {};
    for (auto _ : state) {
        const auto t0 = std::chrono::steady_clock::now();
        unsigned count = 0;
        char* gbk = Utf8ToAnsic(reply.data(), static_cast<unsigned>(reply.size()), count);
        const auto t1 = std::chrono::steady_clock::now();
        unsigned escapedLength = 0;
        int unchanged = 0;
        CVMem::Deallocate(JsonEscapeGbkTrailBytes(gbk, count - 1, escapedLength, &unchanged));
        const auto t2 = std::chrono::steady_clock::now();
        cJSON* tree = cJSON_ParseWithLength(gbk, count - 1);
        const auto t3 = std::chrono::steady_clock::now();
        {
            tag_PoiRst rst;
            CJsonObjParser parser;
            parser.ParsePoiListRst(tree, rst);
        }
        const auto t4 = std::chrono::steady_clock::now();
        cJSON_Delete(tree);
        V_Delete(gbk);
        seconds[0] += std::chrono::duration<double>(t1 - t0).count();
        seconds[1] += std::chrono::duration<double>(t2 - t1).count();
        seconds[2] += std::chrono::duration<double>(t3 - t2).count();
        seconds[3] += std::chrono::duration<double>(t4 - t3).count();
    }
    const double all = seconds[0] + seconds[1] + seconds[2] + seconds[3];
    state.counters["share_convert"] = seconds[0] / all;
    state.counters["share_prepass"] = seconds[1] / all;
    state.counters["share_cjson"] = seconds[2] / all;
    state.counters["share_records"] = seconds[3] / all;
}
BENCHMARK(BM_PoiListReplyParts)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
