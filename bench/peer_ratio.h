// Ours against one or more peers in one benchmark loop: each side runs once
// per iteration, the sides taking turns at going first, each timed by
// itself. Reports microseconds per iteration of every side and, per peer,
// "ours/<peer>", the peer's time over ours (above 1 ours is faster), so the
// ratio is read from one run on one loaded machine.
#ifndef BENCH_PEER_RATIO_H
#define BENCH_PEER_RATIO_H

#include <benchmark/benchmark.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace benchpeer {

struct Side {
    std::string name;
    std::function<void()> run;
};

inline void Compare(benchmark::State& st, const std::function<void()>& ours, const std::vector<Side>& peers) {
    using Clock = std::chrono::steady_clock;
    std::vector<double> peerUs(peers.size(), 0);
    double oursUs = 0;
    auto timed = [](const std::function<void()>& f, double& us) {
        auto t0 = Clock::now();
        f();
        us += std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
    };
    bool oursFirst = true;
    for (auto _ : st) {
        if (oursFirst) timed(ours, oursUs);
        for (size_t i = 0; i < peers.size(); ++i) timed(peers[i].run, peerUs[i]);
        if (!oursFirst) timed(ours, oursUs);
        oursFirst = !oursFirst;
    }
    const double n = double(st.iterations());
    st.counters["ours_us"] = oursUs / n;
    for (size_t i = 0; i < peers.size(); ++i) {
        st.counters[peers[i].name + "_us"] = peerUs[i] / n;
        st.counters["ours/" + peers[i].name] = oursUs > 0 ? peerUs[i] / oursUs : 0;
    }
}

}  // namespace benchpeer

#endif
