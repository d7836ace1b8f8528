// What the audio benchmarks share: 16-bit stereo WAV files for the sox
// peer, the peer's CPU time from the child's resource usage, our own, and
// the loop that alternates the two.
#pragma once

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "../peer_ratio.h"

namespace svkbench {

inline void le(std::string& out, uint32_t v, int bytes)
{
    for (int b = 0; b < bytes; ++b) {
        out.push_back(static_cast<char>((v >> (8 * b)) & 0xff));
    }
}

inline bool saveWav(const std::string& path, const std::vector<int16_t>& pcm, uint32_t rate)
{
    const uint32_t bytes = static_cast<uint32_t>(pcm.size() * 2);
    std::string head = "RIFF";
    le(head, 36 + bytes, 4);
    head += "WAVEfmt ";
    for (auto [v, n] : {std::pair<uint32_t, int>{16, 4}, {1, 2}, {2, 2}, {rate, 4}, {rate * 4, 4}, {4, 2}, {16, 2}}) {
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

inline double childrenCpu()
{
    rusage u{};
    getrusage(RUSAGE_CHILDREN, &u);
    return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
           1e-6 * static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

// Runs sox with the given arguments; its CPU seconds, or -1 when it failed.
inline double runSox(std::vector<std::string> args)
{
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

inline double ownCpu()
{
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// A scratch folder with the peer's input WAV and room for its output,
// removed with both.
class SoxScratch {
public:
    SoxScratch(const std::vector<int16_t>& pcm, uint32_t rate)
    {
        char dir[] = "/tmp/svkeffect_bench_XXXXXX";
        if (mkdtemp(dir) == nullptr) {
            return;
        }
        dir_ = dir;
        in_ = dir_ + "/in.wav";
        out_ = dir_ + "/out.wav";
        ok_ = saveWav(in_, pcm, rate);
    }
    ~SoxScratch()
    {
        if (!dir_.empty()) {
            std::remove(in_.c_str());
            std::remove(out_.c_str());
            rmdir(dir_.c_str());
        }
    }
    SoxScratch(const SoxScratch&) = delete;
    SoxScratch& operator=(const SoxScratch&) = delete;
    bool ok() const { return ok_; }
    const std::string& in() const { return in_; }
    const std::string& out() const { return out_; }

private:
    std::string dir_, in_, out_;
    bool ok_ = false;
};

// One sox chain: its name in the counters and its command line for the
// given input and output files.
struct SoxChain {
    std::string name;
    std::function<std::vector<std::string>(const std::string& in, const std::string& out)> args;
};

// Alternates rounds of ours (one call of `ours`, over oursSeconds of audio,
// timed by this process's CPU clock) with one sox run per chain over
// peerPcm (timed by the child's resource usage), and reports CPU
// milliseconds per audio second of every side and "ours/<chain>", the
// chain's cost over ours (above 1 ours is cheaper).
inline void compareWithSox(benchmark::State& state, double oursSeconds, const std::function<void()>& ours,
                           const std::vector<int16_t>& peerPcm, uint32_t rate, const std::vector<SoxChain>& chains)
{
    SoxScratch scratch(peerPcm, rate);
    if (!scratch.ok()) {
        state.SkipWithError("the peer's input could not be written");
        return;
    }
    const double peerSeconds = static_cast<double>(peerPcm.size() / 2) / rate;
    std::vector<benchpeer::MeasuredSide> peers;
    for (const SoxChain& c : chains) {
        peers.push_back({c.name, [&c, &scratch, peerSeconds] {
                             const double cpu = runSox(c.args(scratch.in(), scratch.out()));
                             return cpu < 0 ? -1.0 : cpu * 1e3 / peerSeconds;
                         }});
    }
    benchpeer::CompareMeasured(
        state,
        [&] {
            const double start = ownCpu();
            ours();
            return (ownCpu() - start) * 1e3 / oursSeconds;
        },
        peers, "cpu_ms_per_audio_s");
}

// compareWithSox with ours working through pcm in chunks of the given
// frame count, each copied into a scratch chunk first so that every round
// sees the same input: process(chunk, frames) works in place.
template <typename Process>
void compareInChunks(benchmark::State& state, const std::vector<int16_t>& pcm, uint32_t rate, int frames,
                     Process process, const std::vector<SoxChain>& chains)
{
    std::vector<int16_t> chunk(2 * static_cast<size_t>(frames));
    compareWithSox(
        state, static_cast<double>(pcm.size() / 2) / rate,
        [&] {
            for (size_t at = 0; at + chunk.size() <= pcm.size(); at += chunk.size()) {
                std::copy(pcm.begin() + static_cast<long>(at), pcm.begin() + static_cast<long>(at + chunk.size()),
                          chunk.begin());
                process(chunk.data(), frames);
            }
            benchmark::ClobberMemory();
        },
        pcm, rate, chains);
}

}  // namespace svkbench
