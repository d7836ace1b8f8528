// One 128-sample frame of each Halvent virtualizer with every block on
// (upmix, PCE, VLFE, and the reverb for headphones). The counter
// "realtime_x" is how many times faster than real time at 48 kHz.
#include <benchmark/benchmark.h>

#include <memory>

#include "SVKHalventHeadphone.h"
#include "SVKHalventSpeaker.h"

namespace {

// Both loops step the state by this many samples per call, and report() turns it into audio time.
constexpr int kN = SVK_HALVENT_FRAME;

// pChannels points into this object's own channels array, so a Bench must stay where it was built;
// a moved one would leave the state pointing at the old buffers.
template <typename State>
struct Bench {
    alignas(16) int32_t channels[SVK_HLV_CHANNELS][kN] = {};
    std::unique_ptr<State> state{new State()};

    Bench()
    {
        uint32_t seed = 1;
        for (int c = 0; c < SVK_HLV_CHANNELS; ++c) {
            state->pChannels[c] = channels[c];
            for (int n = 0; n < kN; ++n) {
                // One seed runs on through every channel, so the channels differ but each run gets
                // the same data. The shift by 5 keeps samples within -2^26 to 2^26 - 1.
                seed = seed * 1664525u + 1013904223u;
                channels[c][n] = static_cast<int32_t>(seed) >> 5;
            }
        }
        state->upmix.nEnabled = 1;
        state->upmix.nOption = 2;
        state->pce.nEnabled = 1;
        // Gains are fractions of 2^27: this is 0.3 (40265318), and the VLFE gain below is 1.2
        // (161061273).
        state->pce.nGain = (3 << 27) / 10;
        state->vlfe.nEnabled = 1;
        state->vlfe.nGain = ((4 << 27) / 10) * 3;
        state->vlfe.nRollOff = 100;
    }
};

void report(benchmark::State& state)
{
    state.SetItemsProcessed(state.iterations() * kN);
    // The rate multiplies 128 / 48000 s, about 2.67 ms of audio, by the iterations and divides by
    // the time taken; a frame done in 2.67 us gives about 1000.
    state.counters["realtime_x"] =
        benchmark::Counter(static_cast<double>(kN) / 48000.0, benchmark::Counter::kIsIterationInvariantRate);
}

void BM_HalventSpeakerFrame(benchmark::State& state)
{
    Bench<SVKHalventSpeakerState> b;
    b.state->nSpeakerAngle = 20;
    b.state->nCenterSpatial = 1;
    for (auto _ : state) {
        SVKHalventSpeaker(b.state.get(), 48000);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_HalventSpeakerFrame);

void BM_HalventHeadphoneFrame(benchmark::State& state)
{
    Bench<SVKHalventHeadphoneState> b;
    b.state->nReverbGain = (5 << 27) / 10;
    for (auto _ : state) {
        SVKHalventHeadphone(b.state.get(), 48000);
        benchmark::ClobberMemory();
    }
    report(state);
}
BENCHMARK(BM_HalventHeadphoneFrame);

}  // namespace
