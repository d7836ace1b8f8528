// CPU time per second of 44.1 kHz stereo audio through svk_main with the
// heaviest statuses (speaker virtualizer, boost, equaliser and limiter),
// 240-frame chunks of 3840-byte buffers, the log discarded by a hook.
// Two sox peers run on the same 30 seconds of audio, taking turns with ours
// round by round: "sox_eq12", a twelve-band "equalizer" chain (less work
// than ours), and "sox_chain", work of the same kinds as ours (widener,
// equaliser bands, multiband compander, limiter). Counters: CPU ms per
// audio second of each side, "ours/<peer>", the peer's cost over ours (3 or
// more against the equaliser chain meets the goal), and
// "allocations_after_create" (0 expected: counted by hooks on the stage
// allocator and on operator new while our side runs).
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

// Allocations are counted only while our side runs: the peer's side forks
// and builds command lines in this process.
std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

void countAllocation()
{
    if (g_counting.load(std::memory_order_relaxed)) {
        g_allocations.fetch_add(1, std::memory_order_relaxed);
    }
}

}  // namespace

// The replaced operator new takes its memory from malloc, so the replaced
// delete rightly frees it; GCC sees only the standard pairing.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t size)
{
    countAllocation();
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
constexpr int kSeconds = 30;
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

// Twelve peaking bands across the range: less work than ours does.
std::vector<std::string> soxEqualiser(const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {"sox", "-q", in, out};
    const char* const bands[12] = {"31", "63", "125", "250", "500", "1000",
                                   "2000", "4000", "6000", "8000", "12000", "16000"};
    for (int b = 0; b < 12; ++b) {
        args.insert(args.end(), {"equalizer", bands[b], "1q", b % 2 ? "-2" : "3"});
    }
    return args;
}

// Work of the kind ours does, stage for stage: a stereo widener (a mid and
// side matrix) for the virtualizer, the equaliser's four bands, a five-band
// compander for the boost (the loudness benchmark's peer) and a limiter
// with a 2 ms look-ahead.
std::vector<std::string> soxChain(const std::string& in, const std::string& out)
{
    const char* const band = "0.005,0.1 6:-47,-40,-34,-34,-17,-33,0,0";
    return {"sox", "-q", in, out,
            "remix", "-m", "1v1.25,2v-0.25", "2v1.25,1v-0.25",
            "equalizer", "80", "1q", "-6",
            "equalizer", "300", "1q", "4",
            "equalizer", "2000", "1q", "-0.1",
            "equalizer", "10000", "3q", "-2",
            "mcompand", band, "150", band, "600", band, "2400", band, "7000", band,
            "compand", "0.001,0.05", "-90,-90,-1,-1,0,-1", "0", "-90", "0.002"};
}

void* countingCalloc(size_t count, size_t size)
{
    countAllocation();
    return std::calloc(count, size);
}

void BM_SvkMainHeaviest(benchmark::State& state)
{
    androidhost_log_set_hook([](int, const char*, const char*, void*) {}, nullptr);
    svkStageSetAllocHooks(countingCalloc, nullptr);
    const std::vector<int16_t>& pcm = source();
    // The first call creates and tunes the pipeline.
    std::vector<int16_t> first(pcm.begin(), pcm.begin() + 2 * kBufferFrames);
    svk_main(1, 4, first.data(), kBufferFrames * 4, 4);
    svkbench::compareInChunks(
        state, pcm, kRate, kBufferFrames,
        [](int16_t* buffer, int frames) {
            g_counting = true;
            svk_main(1, 4, buffer, frames * 4, 4);
            g_counting = false;
        },
        {{"sox_eq12", soxEqualiser}, {"sox_chain", soxChain}});
    state.counters["allocations_after_create"] = static_cast<double>(g_allocations.load());
    svk_main(3, 5, first.data(), 4, 4);
    svkStageSetAllocHooks(nullptr, nullptr);
    androidhost_log_set_hook(nullptr, nullptr);
}
BENCHMARK(BM_SvkMainHeaviest)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
