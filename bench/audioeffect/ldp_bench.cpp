// CPU time per second of 48 kHz stereo audio (16-bit interleaved, in the
// host's 240-frame chunks) for the loudness and dynamics stage with the
// boost on and off. The peer is a sox chain of the same kind of work, two
// "equalizer" bands and a five-band "mcompand", run as a process on a WAV
// file this program writes; its CPU time comes from the child's resource
// usage. Counters: "cpu_ms_per_audio_s" (ours), "peer_cpu_ms_per_audio_s"
// and "ours_per_peer" (below 1/3 meets the goal for the boost).
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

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

void le(std::string& out, uint32_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b) {
        out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
}

bool saveWav(const std::string& path, const std::vector<int16_t>& pcm)
{
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::string head = "RIFF";
    le(head, 36 + bytes, 4);
    head += "WAVEfmt ";
    for (auto [v, n] : {std::pair<uint32_t, int>{16, 4}, {1, 2}, {2, 2}, {kRate, 4}, {kRate * 4, 4}, {4, 2}, {16, 2}}) {
        le(head, v, n);
    }
    head += "data";
    le(head, bytes, 4);
    std::string body;
    body.reserve(bytes);
    for (int16_t s : pcm) {
        le(body, static_cast<uint16_t>(s), 2);
    }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool ok = std::fwrite(head.data(), 1, head.size(), f) == head.size() &&
                    std::fwrite(body.data(), 1, body.size(), f) == body.size();
    return std::fclose(f) == 0 && ok;
}

double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// sox in out equalizer x2 mcompand (five bands); CPU seconds or -1.
double soxChain(const std::string& in, const std::string& out)
{
    const char* const band = "0.005,0.1 6:-47,-40,-34,-34,-17,-33,0,0";
    std::vector<std::string> args = {"sox", "-q", in, out,
                                     "equalizer", "100", "1q", "4",
                                     "equalizer", "3000", "2q", "-3",
                                     "mcompand", band, "150", band, "600", band, "2400", band, "7000", band};
    std::vector<char*> argv;
    for (std::string& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    const double before = childrenCpu();
    const pid_t pid = fork();
    if (pid < 0) {
        return -1;
    }
    if (pid == 0) {
        execvp("sox", argv.data());
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return -1;
    }
    return childrenCpu() - before;
}

// Best of three runs over a 30-second file, once per program run.
double peerPerAudioSecond()
{
    static const double perSecond = [] {
        char dir[] = "/tmp/svkeffect_ldp_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return -1.0;
        }
        const std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.wav";
        double best = -1;
        if (saveWav(in, audio(kPeerSeconds * kRate))) {
            for (int k = 0; k < 3; ++k) {
                const double cpu = soxChain(in, out);
                if (cpu < 0) {
                    best = -1;
                    break;
                }
                best = (best < 0 || cpu < best) ? cpu : best;
            }
        }
        std::remove(in.c_str());
        std::remove(out.c_str());
        rmdir(dir);
        return best < 0 ? -1.0 : best / kPeerSeconds;
    }();
    return perSecond;
}

double ownCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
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
    const double start = ownCpu();
    for (auto _ : state) {
        for (int at = 0; at < kRate; at += 240) {
            void* ch[2] = {pcm.data() + 2 * at, pcm.data() + 2 * at + 1};
            SVKLDP_API_Process(ldp, ch, 2, 4, ch, 2, 4, 240);
        }
        benchmark::ClobberMemory();
    }
    const double ours = (ownCpu() - start) / static_cast<double>(state.iterations());
    state.counters["cpu_ms_per_audio_s"] = ours * 1e3;
    state.counters["peer_cpu_ms_per_audio_s"] = peer * 1e3;
    state.counters["ours_per_peer"] = ours / peer;
    SVKLDP_API_Destroy(ldp);
}
BENCHMARK(BM_LDPStage)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

}  // namespace
