// A place search reply of 100 places taken the whole way the search control
// takes it once the bytes are in the search client's buffer: the
// completion event, the conversion and parse, the records, the POI cache,
// the stored result and its map features; against bare cJSON_Parse and
// cJSON_Delete of the same UTF-8 reply, in the same run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstring>
#include <string>

#include "../../mapengine/platform/tests/EngineEnv.h"
#include "../peer_ratio.h"
#include "JsonReply.h"
#include "PoiListReply.h"
#include "SearchControl.h"

using namespace zmengine;

namespace {

void BM_PlaceSearchReply(benchmark::State& state) {
    static zmtest::EngineEnv env;
    JsonInstallHooks();
    const std::string reply = PoiListReply(SIZE_MAX, static_cast<int>(state.range(0)));
    CSearchControl ctl;
    ctl.Init();
    CSearchEngine& engine = ctl.Engine();
    if (reply.size() > static_cast<size_t>(CSearchEngine::kSearchBuffer) || !engine.m_pSearchBuffer) {
        state.SkipWithError("reply does not fit the search buffer");
        return;
    }
    int features = 0, pois = 0;
    double replyUs = 0, featureUs = 0;
    using Clock = std::chrono::steady_clock;
    benchpeer::Compare(
        state,
        [&] {
            const auto t0 = Clock::now();
            std::memcpy(engine.m_pSearchBuffer, reply.data(), reply.size());
            engine.m_nSearchLength = static_cast<unsigned>(reply.size());
            ctl.MsgProc(HTTP_EVT_DONE, 0, ctl.RequestCounter());
            const auto t1 = Clock::now();
            tagDataset d;
            ctl.GetPoiVectorData(d);
            featureUs += std::chrono::duration<double, std::micro>(Clock::now() - t1).count();
            replyUs += std::chrono::duration<double, std::micro>(t1 - t0).count();
            features = d.elements.GetSize();
            const tag_PoiRst* r = static_cast<const tag_PoiRst*>(ctl.GetSearchResult(11));
            pois = r ? r->pois.GetSize() : 0;
        },
        {{"cjson", [&] {
              cJSON* bare = cJSON_Parse(reply.c_str());
              benchmark::DoNotOptimize(bare);
              cJSON_Delete(bare);
          }}});
    // Where our time goes: the reply to the stored result, and the features
    // (the features' destruction is in neither).
    state.counters["reply_us"] = replyUs / double(state.iterations());
    state.counters["features_us"] = featureUs / double(state.iterations());
    state.counters["pois"] = pois;
    state.counters["features"] = features;
    state.counters["reply_bytes"] = static_cast<double>(reply.size());
    ctl.UnInit();
}
BENCHMARK(BM_PlaceSearchReply)->Arg(100)->Unit(benchmark::kMicrosecond);

}  // namespace
