// Ours against one or more peers in one benchmark loop: each side runs once
// per iteration, the sides taking turns at going first, each timed by
// itself. Reports microseconds per iteration of every side and, per peer,
// "ours/<peer>", the peer's time over ours (above 1 ours is faster), so the
// ratio is read from one run on one loaded machine.
//
// CompareMeasured is the same loop for sides that report their own cost
// (the CPU time of a child process, say, which no clock in this process
// sees); the counters then carry the unit the sides report in.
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

// A side that returns its own cost of one run, or a negative value when it
// could not run (the benchmark is then skipped with an error).
struct MeasuredSide {
    std::string name;
    std::function<double()> run;
};

// Mean cost per iteration of ours and of each peer, in the sides' unit.
struct Costs {
    double ours = 0;
    std::vector<double> peers;
};

inline Costs CompareMeasured(benchmark::State& st, const std::function<double()>& ours,
                             const std::vector<MeasuredSide>& peers, const std::string& unit = "us") {
    Costs sum;
    sum.peers.assign(peers.size(), 0);
    bool failed = false;
    auto add = [&failed](const std::function<double()>& f, double& total) {
        const double cost = f();
        if (cost < 0) failed = true;
        total += cost;
    };
    bool oursFirst = true;
    for (auto _ : st) {
        if (oursFirst) add(ours, sum.ours);
        for (size_t i = 0; i < peers.size(); ++i) add(peers[i].run, sum.peers[i]);
        if (!oursFirst) add(ours, sum.ours);
        oursFirst = !oursFirst;
        if (failed) {
            st.SkipWithError("a side of the comparison failed");
            break;
        }
    }
    if (failed) return sum;
    const double n = double(st.iterations());
    sum.ours /= n;
    st.counters["ours_" + unit] = sum.ours;
    for (size_t i = 0; i < peers.size(); ++i) {
        sum.peers[i] /= n;
        st.counters[peers[i].name + "_" + unit] = sum.peers[i];
        st.counters["ours/" + peers[i].name] = sum.ours > 0 ? sum.peers[i] / sum.ours : 0;
    }
    return sum;
}

// Microseconds of wall time of one call.
inline double TimedUs(const std::function<void()>& f) {
    using Clock = std::chrono::steady_clock;
    auto t0 = Clock::now();
    f();
    return std::chrono::duration<double, std::micro>(Clock::now() - t0).count();
}

inline Costs Compare(benchmark::State& st, const std::function<void()>& ours, const std::vector<Side>& peers) {
    std::vector<MeasuredSide> timed;
    for (const Side& p : peers) timed.push_back({p.name, [&p] { return TimedUs(p.run); }});
    return CompareMeasured(
        st, [&ours] { return TimedUs(ours); }, timed);
}

}  // namespace benchpeer

#endif
