// A pipeline instance fed interleaved 16-bit stereo in calls of chosen
// sizes, the way the host entry feeds it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "SVKParamIds.h"
#include "SVKPipeline.h"

struct PipelineRig {
    void* stage = nullptr;

    PipelineRig() { EXPECT_EQ(SVKPipeline_API_Create(&stage), 0); }
    ~PipelineRig() { SVKPipeline_API_Destroy(stage); }
    PipelineRig(const PipelineRig&) = delete;
    PipelineRig& operator=(const PipelineRig&) = delete;

    int32_t set(int32_t id, int32_t v) { return SVKPipeline_API_SetParam(stage, id, &v); }
    int32_t get(int32_t id)
    {
        int32_t v = -12345;
        EXPECT_EQ(SVKPipeline_API_GetParam(stage, id, &v), 0) << id;
        return v;
    }

    // Processes interleaved stereo in place in calls of the given sizes,
    // repeated.
    void run(std::vector<int16_t>& samples, const std::vector<int>& calls)
    {
        const int frames = static_cast<int>(samples.size() / 2);
        size_t k = 0;
        for (int at = 0; at < frames;) {
            const int n = std::min(calls[k++ % calls.size()], frames - at);
            void* ptrs[2] = {samples.data() + 2 * at, samples.data() + 2 * at + 1};
            ASSERT_GE(SVKPipeline_API_Process(stage, ptrs, 2, 4, ptrs, 2, 4, n), 0);
            at += n;
        }
    }
};

// Interleaved stereo noise of the given frames, about -12 dBFS.
inline std::vector<int16_t> stereoNoise(int frames, uint32_t seed)
{
    std::vector<int16_t> v(2 * frames);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> 18);
    }
    return v;
}
