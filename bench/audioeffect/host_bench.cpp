// CPU time per second of 44.1 kHz stereo audio through svk_main with the
// heaviest statuses (speaker virtualizer, boost, equaliser and limiter),
// 240-frame chunks of 3840-byte buffers, the log discarded by a hook. The
// peer is sox's twelve-band "equalizer" chain on the same 60-second file.
// Counters: "cpu_ms_per_audio_s" (ours), "peer_cpu_ms_per_audio_s",
// "ours_per_peer" (below 1/3 meets the goal), "realtime_x" and
// "allocations_after_create" (0 expected: counted by hooks on the stage
// allocator and on operator new).
#include <android/log.h>
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "SVKHost.h"
#include "SVKPipeline.h"
#include "SVKStageApi.h"
#include "SoxPeer.h"

namespace {

std::atomic<long> g_allocations{0};

}  // namespace

// The replaced operator new takes its memory from malloc, so the replaced
// delete rightly frees it; GCC sees only the standard pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) {
        return p;
    }
    throw std::bad_alloc();
}

void operator delete(void* p) noexcept
{
    std::free(p);
}

void operator delete(void* p, std::size_t) noexcept
{
    std::free(p);
}

namespace {

constexpr int32_t kRate = 44100;
constexpr int kSeconds = 60;
constexpr int kBufferFrames = 960;

std::vector<int16_t> noise(int frames)
{
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    uint32_t seed = 4747;
    for (auto& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 18);
    }
    return pcm;
}

const std::vector<int16_t>& source()
{
    static const std::vector<int16_t> pcm = noise(kSeconds * kRate);
    return pcm;
}

// Twelve peaking bands across the range, best of three runs.
double peerPerAudioSecond()
{
    static const double perSecond =
        svkbench::bestPeerPerAudioSecond(source(), kRate, [](const std::string& in, const std::string& out) {
            std::vector<std::string> args = {"sox", "-q", in, out};
            const char* const bands[12] = {"31", "63", "125", "250", "500", "1000",
                                           "2000", "4000", "6000", "8000", "12000", "16000"};
            for (int b = 0; b < 12; ++b) {
                args.insert(args.end(), {"equalizer", bands[b], "1q", b % 2 ? "-2" : "3"});
            }
            return svkbench::runSox(args);
        });
    return perSecond;
}

void* countingCalloc(size_t count, size_t size)
{
    g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::calloc(count, size);
}

void BM_SvkMainHeaviest(benchmark::State& state)
{
    const double peer = peerPerAudioSecond();
    if (peer <= 0) {
        state.SkipWithError("sox did not run");
        return;
    }
    androidhost_log_set_hook([](int, const char*, const char*, void*) {}, nullptr);
    svkStageSetAllocHooks(countingCalloc, nullptr);
    std::vector<int16_t> pcm = source();
    // The first call creates and tunes the pipeline.
    svk_main(1, 4, pcm.data(), kBufferFrames * 4, 4);
    const long allocationsAtCreate = g_allocations.load();
    const double start = svkbench::ownCpu();
    for (auto _ : state) {
        for (size_t at = 0; at + 2 * kBufferFrames <= pcm.size(); at += 2 * kBufferFrames) {
            svk_main(1, 4, pcm.data() + at, kBufferFrames * 4, 4);
        }
        benchmark::ClobberMemory();
    }
    const double ours = (svkbench::ownCpu() - start) / static_cast<double>(state.iterations()) / kSeconds;
    state.counters["allocations_after_create"] = static_cast<double>(g_allocations.load() - allocationsAtCreate);
    svk_main(3, 5, pcm.data(), 4, 4);
    svkStageSetAllocHooks(nullptr, nullptr);
    androidhost_log_set_hook(nullptr, nullptr);
    state.counters["cpu_ms_per_audio_s"] = ours * 1e3;
    state.counters["peer_cpu_ms_per_audio_s"] = peer * 1e3;
    state.counters["ours_per_peer"] = ours / peer;
    state.counters["realtime_x"] = 1.0 / ours;
}
BENCHMARK(BM_SvkMainHeaviest)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace
