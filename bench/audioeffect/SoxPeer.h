// What the audio benchmarks share: 16-bit stereo WAV files for the sox
// peer, the peer's CPU time from the child's resource usage, and our own.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

// Writes pcm to a scratch WAV and runs the peer (given the input and output
// paths) three times: the best CPU seconds per audio second, or -1.
inline double bestPeerPerAudioSecond(const std::vector<int16_t>& pcm, uint32_t rate,
                                     const std::function<double(const std::string&, const std::string&)>& peer)
{
    char dir[] = "/tmp/svkeffect_bench_XXXXXX";
    if (mkdtemp(dir) == nullptr) {
        return -1.0;
    }
    const std::string in = std::string(dir) + "/in.wav", out = std::string(dir) + "/out.wav";
    double best = -1;
    if (saveWav(in, pcm, rate)) {
        for (int k = 0; k < 3; ++k) {
            const double cpu = peer(in, out);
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
    return best < 0 ? -1.0 : best * rate / static_cast<double>(pcm.size() / 2);
}

}  // namespace svkbench
