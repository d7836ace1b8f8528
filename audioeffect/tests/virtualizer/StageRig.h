// A stage instance (Halvent or virtualizer) with typed SetParam and
// GetParam and planar runs in any call sizes.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "Noise.h"

#include "SVKHalvent.h"
#include "SVKParamIds.h"
#include "SVKVirtualizer.h"

// Static forwarders give StageRig one set of names for the stage's C functions, so the template
// argument picks the stage at compile time.
struct HalventApi {
    static int32_t create(void** h) { return SVKHalvent_API_Create(h); }
    static int32_t destroy(void* h) { return SVKHalvent_API_Destroy(h); }
    static int32_t set(void* h, int32_t id, const void* v) { return SVKHalvent_API_SetParam(h, id, v); }
    static int32_t get(void* h, int32_t id, void* v) { return SVKHalvent_API_GetParam(h, id, v); }
    static int32_t process(void* h, void* const* in, int32_t is, int32_t inf, void* const* out, int32_t os,
                           int32_t of, int32_t n)
    {
        return SVKHalvent_API_Process(h, in, is, inf, out, os, of, n);
    }
};

struct VirtualizerApi {
    static int32_t create(void** h) { return SVKVirtualizer_API_Create(h); }
    static int32_t destroy(void* h) { return SVKVirtualizer_API_Destroy(h); }
    static int32_t set(void* h, int32_t id, const void* v) { return SVKVirtualizer_API_SetParam(h, id, v); }
    static int32_t get(void* h, int32_t id, void* v) { return SVKVirtualizer_API_GetParam(h, id, v); }
    static int32_t process(void* h, void* const* in, int32_t is, int32_t inf, void* const* out, int32_t os,
                           int32_t of, int32_t n)
    {
        return SVKVirtualizer_API_Process(h, in, is, inf, out, os, of, n);
    }
};

using Planar = std::vector<std::vector<int32_t>>;

// Owns one stage from construction to destruction. Pass a rig by reference, since a copy would
// hold the same handle and destroy it a second time.
template <typename Api>
struct StageRig {
    void* stage = nullptr;

    StageRig() { EXPECT_EQ(Api::create(&stage), 0); }
    ~StageRig() { Api::destroy(stage); }

    int32_t set(int32_t id, int32_t v) { return Api::set(stage, id, &v); }
    int32_t get(int32_t id)
    {
        // Fits ids with a 32-bit value; 64-bit masks, strings and records need a direct GetParam
        // call. The odd start value shows up in a test's message if the call writes nothing.
        int32_t v = -12345;
        EXPECT_EQ(Api::get(stage, id, &v), 0) << id;
        return v;
    }
    svkHalventCfg config()
    {
        svkHalventCfg c{};
        EXPECT_EQ(Api::get(stage, SVK_PARAM_HALVENT_CONFIG, &c), 0);
        return c;
    }

    // Runs planar input (one vector per channel) in calls of the given
    // sizes, repeated; returns the two outputs.
    Planar run(const Planar& in, const std::vector<int>& calls, int32_t inFormat = 1, int32_t* result = nullptr)
    {
        // The first channel sets the length, so the others must be as long, and calls needs at
        // least one positive size.
        const int total = static_cast<int>(in[0].size());
        Planar out(2, std::vector<int32_t>(total, 0));
        int at = 0;
        size_t k = 0;
        while (at < total) {
            // The sizes repeat and the last call is cut to what is left: {100, 28, 300} over 2560
            // samples runs five rounds of 428, then 100, 28 and 292.
            const int n = std::min(calls[k++ % calls.size()], total - at);
            std::vector<void*> ins(in.size());
            for (size_t c = 0; c < in.size(); ++c) {
                ins[c] = const_cast<int32_t*>(in[c].data()) + at;
            }
            void* outs[2] = {out[0].data() + at, out[1].data() + at};
            // Output format 2 is the stage's 24-bit result held in 32-bit words.
            const int32_t r = Api::process(stage, ins.data(), 1, inFormat, outs, 1, 2, n);
            if (result) {
                *result = r;
            }
            EXPECT_EQ(r, 0);
            // A refused call ends the run, so the rest of the output stays zero.
            if (r != 0) {
                break;
            }
            at += n;
        }
        return out;
    }
};


inline Planar noiseChannels(int channels, int n, int shift)
{
    Planar p;
    for (int c = 0; c < channels; ++c) {
        // The second argument differs by channel (11, 12 and so on), so that each channel asks for
        // its own noise.
        p.push_back(noise(n, 11u + static_cast<uint32_t>(c), shift));
    }
    return p;
}
