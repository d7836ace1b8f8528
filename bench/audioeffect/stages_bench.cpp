// CPU time per second of 48 kHz stereo audio (16-bit interleaved, as the
// audio host hands it) for the equaliser with four peaking bands and for
// the Halvent stage in speaker and headphone mode. The peer is sox's
// "equalizer" chain with the same four bands, run as a process on a WAV
// file this program writes; its CPU time comes from the child's resource
// usage. Counters: "cpu_ms_per_audio_s" (ours), "peer_cpu_ms_per_audio_s"
// and "ours_per_peer" (below 1 is faster than the sox chain).
#include <benchmark/benchmark.h>

#include "SoxPeer.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "SVKHalvent.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"

namespace {

constexpr int32_t kRate = 48000;
constexpr int kPeerSeconds = 30;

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

void put32(std::FILE* f, uint32_t v)
{
    const unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                                static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
    std::fwrite(b, 1, 4, f);
}

void put16(std::FILE* f, uint16_t v)
{
    const unsigned char b[2] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)};
    std::fwrite(b, 1, 2, f);
}

bool writeWav(const std::string& path, const std::vector<int16_t>& pcm)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::fwrite("RIFF", 1, 4, f);
    put32(f, 36 + bytes);
    std::fwrite("WAVEfmt ", 1, 8, f);
    put32(f, 16);
    put16(f, 1);  // PCM
    put16(f, 2);
    put32(f, kRate);
    put32(f, kRate * 4);
    put16(f, 4);
    put16(f, 16);
    std::fwrite("data", 1, 4, f);
    put32(f, bytes);
    for (int16_t s : pcm) {
        put16(f, static_cast<uint16_t>(s));
    }
    return std::fclose(f) == 0;
}

// CPU seconds of one sox run over the WAV, or a negative value when sox
// cannot run.
double runSox(const std::string& in, const std::string& out)
{
    std::vector<std::string> args = {"sox", "-q", in, out};
    for (const Band& b : kBands) {
        char q[32], g[32];
        std::snprintf(q, sizeof q, "%gq", b.q);
        std::snprintf(g, sizeof g, "%g", b.db);
        args.insert(args.end(), {"equalizer", std::to_string(b.hz), q, g});
    }
    return svkbench::runSox(args);
}

// The sox chain's CPU time per audio second, measured once per run: the
// best of three runs over a 30-second file.
double peerCpuPerAudioSecond()
{
    static double perSecond = [] {
        char dir[] = "/tmp/svkeffect_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return -1.0;
        }
        const std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.wav";
        double best = -1;
        if (writeWav(in, makeAudio(kPeerSeconds * kRate))) {
            for (int k = 0; k < 3; ++k) {
                const double cpu = runSox(in, out);
                if (cpu < 0) {
                    best = -1;
                    break;
                }
                best = best < 0 || cpu < best ? cpu : best;
            }
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        rmdir(dir);
        return best < 0 ? -1.0 : best / kPeerSeconds;
    }();
    return perSecond;
}

double processCpuSeconds()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) * 1e-9;
}

template <typename Process>
void measure(benchmark::State& state, Process process)
{
    const double peer = peerCpuPerAudioSecond();
    if (peer <= 0) {
        state.SkipWithError("sox did not run");
        return;
    }
    std::vector<int16_t> audio = makeAudio(kRate);
    const double start = processCpuSeconds();
    for (auto _ : state) {
        // One audio second in the host's 240-frame chunks.
        for (int at = 0; at < kRate; at += 240) {
            process(audio.data() + 2 * at, 240);
        }
        benchmark::ClobberMemory();
    }
    const double ours = (processCpuSeconds() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_audio_s"] = ours * 1e3;
    state.counters["peer_cpu_ms_per_audio_s"] = peer * 1e3;
    state.counters["ours_per_peer"] = ours / peer;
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
BENCHMARK(BM_PEQFourBands)->Unit(benchmark::kMillisecond);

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
BENCHMARK(BM_HalventStage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
