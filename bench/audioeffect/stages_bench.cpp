// CPU time per second of 48 kHz stereo audio (16-bit interleaved, as the
// audio host hands it) for the equaliser with four peaking bands and for
// the Halvent stage in speaker and headphone mode. The peer is sox's
// "equalizer" chain with the same four bands, run as a process on a WAV
// file of the same audio; its CPU time comes from the child's resource
// usage. The two take turns, round by round. Counters: CPU ms per audio
// second of each side and "ours/sox", the chain's cost over ours (above 1
// ours is cheaper).
#include <benchmark/benchmark.h>

#include "SoxPeer.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "SVKHalvent.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kSeconds = 10;

// The four peaking bands: frequency (Hz), Q, gain (dB).
struct Band {
    int hz;
    double q;
    double db;
};
constexpr Band kBands[4] = {{100, 1.0, 4.0}, {1000, 1.4, -3.0}, {3000, 2.0, 5.0}, {8000, 0.8, -4.0}};

std::vector<int16_t> makeAudio(int frames)
{
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    uint32_t seed = 12345;
    for (auto& s : pcm) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 18);  // about -12 dBFS noise
    }
    return pcm;
}

// sox's "equalizer" chain with the same four bands.
std::vector<std::string> soxChain(const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {"sox", "-q", in, out};
    for (const Band& b : kBands) {
        char q[32], g[32];
        std::snprintf(q, sizeof q, "%gq", b.q);
        std::snprintf(g, sizeof g, "%g", b.db);
        args.insert(args.end(), {"equalizer", std::to_string(b.hz), q, g});
    }
    return args;
}

// Both sides work through the same ten seconds of audio each round, ours in
// the host's 240-frame chunks.
template <typename Process>
void measure(benchmark::State& state, Process process)
{
    svkbench::compareInChunks(state, makeAudio(kSeconds * kRate), kRate, 240, process, {{"sox", soxChain}});
}

int32_t set(int32_t (*setParam)(void*, int32_t, const void*), void* stage, int32_t id, int32_t v)
{
    return setParam(stage, id, &v);
}

void BM_PEQFourBands(benchmark::State& state)
{
    void* peq = nullptr;
    SVKPEQ_API_Create(&peq);
    set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_BANDS_I32, 4);
    for (int b = 0; b < 4; ++b) {
        set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b);
        set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_FILTER_T_I32, 0);
        set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_FILTER_Q_I32, static_cast<int32_t>(kBands[b].q * 1000));
        set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_FILTER_F_I32, kBands[b].hz * 1000);
        set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_FILTER_G_I32, static_cast<int32_t>(kBands[b].db * 1000));
    }
    set(SVKPEQ_API_SetParam, peq, SVK_PARAM_PEQ_ENABLE_I32, 1);
    measure(state, [&](int16_t* pcm, int frames) {
        void* ch[2] = {pcm, pcm + 1};
        SVKPEQ_API_Process(peq, ch, 2, 4, ch, 2, 4, frames);
    });
    SVKPEQ_API_Destroy(peq);
}
BENCHMARK(BM_PEQFourBands)->Iterations(8)->Unit(benchmark::kMillisecond);

void BM_HalventStage(benchmark::State& state)
{
    void* h = nullptr;
    SVKHalvent_API_Create(&h);
    set(SVKHalvent_API_SetParam, h, SVK_PARAM_HALVENT_MODE_I32, static_cast<int32_t>(state.range(0)));
    set(SVKHalvent_API_SetParam, h, SVK_PARAM_HALVENT_HEADPHONE_VLFE_GAIN_I32, 4);
    set(SVKHalvent_API_SetParam, h, SVK_PARAM_HALVENT_SPEAKER_PCE_GAIN_I32, 3);
    set(SVKHalvent_API_SetParam, h, SVK_PARAM_PEQ_ENABLE_I32, 1);
    set(SVKHalvent_API_SetParam, h, SVK_PARAM_PEQ_BANDS_I32, 4);
    state.SetLabel(state.range(0) == 1 ? "speaker" : "headphone");
    measure(state, [&](int16_t* pcm, int frames) {
        void* ch[2] = {pcm, pcm + 1};
        SVKHalvent_API_Process(h, ch, 2, 4, ch, 2, 4, frames);
    });
    SVKHalvent_API_Destroy(h);
}
BENCHMARK(BM_HalventStage)->Arg(1)->Arg(0)->Iterations(8)->Unit(benchmark::kMillisecond);

}  // namespace
