// CPU time per second of 48 kHz stereo audio (16-bit interleaved, in the
// host's 240-frame chunks) for the loudness and dynamics stage with the
// boost on and off. The peer is a sox chain of the same kind of work, two
// "equalizer" bands and a five-band "mcompand", run as a process on a WAV
// file this program writes; its CPU time comes from the child's resource
// usage. Counters: "cpu_ms_per_audio_s" (ours), "peer_cpu_ms_per_audio_s"
// and "ours_per_peer" (below 1/3 meets the goal for the boost).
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
constexpr int kPeerSeconds = 30;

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

// sox in out equalizer x2 mcompand (five bands); CPU seconds or -1.
double soxChain(const std::string& in, const std::string& out)
{
    const char* const band = "0.005,0.1 6:-47,-40,-34,-34,-17,-33,0,0";
    return svkbench::runSox({"sox", "-q", in, out,
                             "equalizer", "100", "1q", "4",
                             "equalizer", "3000", "2q", "-3",
                             "mcompand", band, "150", band, "600", band, "2400", band, "7000", band});
}

// Best of three runs over a 30-second file, once per program run.
double peerPerAudioSecond()
{
    static const double perSecond = svkbench::bestPeerPerAudioSecond(audio(kPeerSeconds * kRate), kRate, soxChain);
    return perSecond;
}

void BM_LDPStage(benchmark::State& state)
{
    const double peer = peerPerAudioSecond();
    if (peer <= 0) {
        state.SkipWithError("sox did not run");
        return;
    }
    void* ldp = nullptr;
    SVKLDP_API_Create(&ldp);
    const int32_t boost = static_cast<int32_t>(state.range(0));
    SVKLDP_API_SetParam(ldp, SVK_PARAM_BOOST_ENABLE_I32, &boost);
    state.SetLabel(boost ? "boost on" : "boost off");
    std::vector<int16_t> pcm = audio(kRate);
    const double start = svkbench::ownCpu();
    for (auto _ : state) {
        for (int at = 0; at < kRate; at += 240) {
            void* ch[2] = {pcm.data() + 2 * at, pcm.data() + 2 * at + 1};
            SVKLDP_API_Process(ldp, ch, 2, 4, ch, 2, 4, 240);
        }
        benchmark::ClobberMemory();
    }
    const double ours = (svkbench::ownCpu() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_audio_s"] = ours * 1e3;
    state.counters["peer_cpu_ms_per_audio_s"] = peer * 1e3;
    state.counters["ours_per_peer"] = ours / peer;
    SVKLDP_API_Destroy(ldp);
}
BENCHMARK(BM_LDPStage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
