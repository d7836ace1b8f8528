// CPU time per second of 48 kHz stereo audio (16-bit interleaved, in the
// host's 240-frame chunks) for the loudness and dynamics stage with the
// boost on and off. The peer is a sox chain of the same kind of work, two
// "equalizer" bands and a five-band "mcompand", run as a process on a WAV
// file of the same audio; its CPU time comes from the child's resource
// usage. The two take turns, round by round. Counters: CPU ms per audio
// second of each side and "ours/sox", the chain's cost over ours (3 or
// more meets the goal for the boost).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SoxPeer.h"
#include "SVKLDP.h"
#include "SVKParamIds.h"

namespace {

constexpr int32_t kRate = 48000;
// Both sides work through the same ten seconds of audio each round.
constexpr int kSeconds = 10;

// Noise at about -12 dBFS shaped toward music by a one-pole low-pass.
std::vector<int16_t> audio(int frames)
{
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    uint32_t seed = 4646;
    int32_t state[2] = {0, 0};
    for (size_t k = 0; k < pcm.size(); ++k) {
        seed = seed * 1664525u + 1013904223u;
        int32_t& s = state[k & 1];
        s += ((static_cast<int32_t>(seed) >> 17) - s) / 4;
        pcm[k] = static_cast<int16_t>(s);
    }
    return pcm;
}

// sox in out equalizer x2 mcompand (five bands).
std::vector<std::string> soxChain(const std::string& in, const std::string& out)
{
    const char* const band = "0.005,0.1 6:-47,-40,-34,-34,-17,-33,0,0";
    return {"sox", "-q", in, out,
            "equalizer", "100", "1q", "4",
            "equalizer", "3000", "2q", "-3",
            "mcompand", band, "150", band, "600", band, "2400", band, "7000", band};
}

void BM_LDPStage(benchmark::State& state)
{
    void* ldp = nullptr;
    SVKLDP_API_Create(&ldp);
    const int32_t boost = static_cast<int32_t>(state.range(0));
    SVKLDP_API_SetParam(ldp, SVK_PARAM_BOOST_ENABLE_I32, &boost);
    state.SetLabel(boost ? "boost on" : "boost off");
    svkbench::compareInChunks(
        state, audio(kSeconds * kRate), kRate, 240,
        [&](int16_t* pcm, int frames) {
            void* ch[2] = {pcm, pcm + 1};
            SVKLDP_API_Process(ldp, ch, 2, 4, ch, 2, 4, frames);
        },
        {{"sox", soxChain}});
    SVKLDP_API_Destroy(ldp);
}
BENCHMARK(BM_LDPStage)->Arg(1)->Arg(0)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
