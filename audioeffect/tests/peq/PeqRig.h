// A stand-alone equaliser instance for the tests, with typed SetParam and
// GetParam and a stereo run over planar buffers.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "Noise.h"

#include "SVKPEQ.h"
#include "SVKParamIds.h"

struct PeqRig {
    void* peq = nullptr;

    PeqRig() { EXPECT_EQ(SVKPEQ_API_Create(&peq), 0); }
    ~PeqRig() { SVKPEQ_API_Destroy(peq); }

    SVKPEQContext* ctx() const { return static_cast<SVKPEQContext*>(peq); }

    int32_t set(int32_t id, int32_t v) { return SVKPEQ_API_SetParam(peq, id, &v); }
    int32_t get(int32_t id)
    {
        int32_t v = -12345;
        EXPECT_EQ(SVKPEQ_API_GetParam(peq, id, &v), 0) << id;
        return v;
    }

    // One band on every rate and channel, the equaliser on.
    void band(int32_t b, int32_t type, int32_t q, int32_t f, int32_t g)
    {
        ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b), 0);
        ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_T_I32, type), 0);
        ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_Q_I32, q), 0);
        ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_F_I32, f), 0);
        ASSERT_EQ(set(SVK_PARAM_PEQ_FILTER_G_I32, g), 0);
    }

    // Processes planar channels in place in calls of the given sizes,
    // repeated until every sample is used.
    int32_t run(std::vector<std::vector<int32_t>>& ch, const std::vector<int>& calls, int32_t format = 2)
    {
        const int total = static_cast<int>(ch[0].size());
        int at = 0;
        size_t k = 0;
        int32_t result = 0;
        while (at < total) {
            const int n = std::min(calls[k++ % calls.size()], total - at);
            void* ptrs[2] = {ch[0].data() + at, ch.size() > 1 ? ch[1].data() + at : nullptr};
            result = SVKPEQ_API_Process(peq, ptrs, 1, format, ptrs, 1, format, n);
            if (result != 0) {
                return result;
            }
            at += n;
        }
        return result;
    }
};
