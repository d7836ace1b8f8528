// A stand-in for the Halvent stage around one virtualizer state: the eight
// channel buffers and the settings the stage would derive.
#pragma once

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "SVKHalventChannels.h"

template <typename State>
struct HalventRig {
    static constexpr int kN = 128;
    alignas(16) int32_t channels[SVK_HLV_CHANNELS][kN] = {};
    std::unique_ptr<State> state{new State()};  // value-initialised: all zero

    HalventRig()
    {
        for (int c = 0; c < SVK_HLV_CHANNELS; ++c) {
            state->pChannels[c] = channels[c];
        }
        state->nOutputCopy = 1;
    }

    // Pseudo-random samples on the first `channels` inputs of a 1-, 2- or
    // 5-channel layout, scaled down by 2^shift.
    void fillNoise(int channels, int shift)
    {
        static const int order[5] = {SVK_HLV_CH_LEFT, SVK_HLV_CH_RIGHT, SVK_HLV_CH_CENTER, SVK_HLV_CH_SURROUND_LEFT,
                                     SVK_HLV_CH_SURROUND_RIGHT};
        for (int k = 0; k < channels && k < 5; ++k) {
            for (int n = 0; n < kN; ++n) {
                seed = seed * 1664525u + 1013904223u;
                this->channels[order[k]][n] = static_cast<int32_t>(seed) >> shift;
            }
        }
    }

    // Upmix as the stage derives it for the channel count, PCE and VLFE at
    // their largest settings.
    void enableEverything(int channels, int32_t rollOff)
    {
        state->upmix.nEnabled = channels < 3;
        state->upmix.nOption = channels == 1 ? 1 : 2;
        state->pce.nEnabled = 1;
        state->pce.nGain = (10 << 27) / 10;
        state->vlfe.nEnabled = 1;
        state->vlfe.nGain = ((10 << 27) / 10) * 3;
        state->vlfe.nRollOff = rollOff;
        state->vlfe.nSpkrProtect = 1;
    }

    uint32_t seed = 7;

    void clearInputs()
    {
        std::memset(channels, 0, sizeof(int32_t) * SVK_HLV_CH_OUT_LEFT * kN);
    }

    // Runs `frames` frames; `feed(frame)` fills the input channels first.
    // Returns the two outputs, frame after frame.
    template <typename Run, typename Feed>
    std::vector<std::vector<int32_t>> run(int frames, Run run, Feed feed)
    {
        std::vector<std::vector<int32_t>> out(2);
        for (int f = 0; f < frames; ++f) {
            clearInputs();
            feed(f);
            run();
            for (int c = 0; c < 2; ++c) {
                out[c].insert(out[c].end(), channels[SVK_HLV_CH_OUT_LEFT + c], channels[SVK_HLV_CH_OUT_LEFT + c] + kN);
            }
        }
        return out;
    }
};

inline int firstNonZero(const std::vector<int32_t>& v)
{
    for (size_t i = 0; i < v.size(); ++i) {
        if (v[i] != 0) {
            return static_cast<int>(i);
        }
    }
    return -1;
}

// After a loud run, silence: the output settles within 2^-14 of the
// processing level (the low-frequency filters' fixed-point limit cycles
// stay there, amplified by the VLFE gain) and does not grow.
template <typename Rig, typename Run>
void expectQuietTail(Rig& rig, Run step)
{
    auto lastFramePeak = [&](int frames) {
        const auto quiet = rig.run(frames, step, [](int) {});
        int32_t peak = 0;
        for (const auto& ch : quiet) {
            for (size_t i = ch.size() - Rig::kN; i < ch.size(); ++i) {
                peak = std::max(peak, ch[i] < 0 ? -ch[i] : ch[i]);
            }
        }
        return peak;
    };
    const int32_t first = lastFramePeak(300);
    const int32_t later = lastFramePeak(300);
    EXPECT_LT(first, 1 << 14) << "the tail dies away";
    EXPECT_LE(later, first + 16) << "and does not grow";
}

// Full-scale noise (at the processing level) for a long run: no sample
// wraps around, and the silence after it stays quiet.
template <typename Rig, typename Run>
void expectBoundedRun(Rig& rig, Run step, int channels, int frames)
{
    const auto out = rig.run(frames, step, [&](int) { rig.fillNoise(channels, 3); });
    int32_t peak = 0;
    for (const auto& ch : out) {
        for (int32_t v : ch) {
            peak = std::max(peak, v == INT32_MIN ? INT32_MAX : (v < 0 ? -v : v));
        }
    }
    EXPECT_LT(peak, 1 << 30) << "no wrap-around";
    expectQuietTail(rig, step);
}
