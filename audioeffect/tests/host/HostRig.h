// The host entry's process state, reset around each test, with the log
// lines it wrote.
#pragma once

#include <android/log.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "SVKHost.h"
#include "SVKParamIds.h"
#include "SVKPipeline.h"

// Fixture for tests that call the host entry in this process. Its state lives in globals, not in
// the fixture, so whatever one test leaves there would reach the next without reset.
class HostTest : public ::testing::Test {
protected:
    std::vector<std::string> lines;

    void SetUp() override
    {
        reset();
        // The hook goes in after reset, so lines written while a leftover pipeline is destroyed
        // are not recorded. A lambda without captures gets the fixture through ctx, which is why
        // TearDown must remove the hook before the fixture dies.
        androidhost_log_set_hook(
            [](int prio, const char* tag, const char* text, void* ctx) {
                EXPECT_EQ(prio, ANDROID_LOG_ERROR);
                EXPECT_TRUE(tag == nullptr || tag[0] == '\0');
                static_cast<HostTest*>(ctx)->lines.push_back(text);
            },
            this);
    }
    void TearDown() override
    {
        androidhost_log_set_hook(nullptr, nullptr);
        reset();
    }
    static void reset()
    {
        if (myInstance) {
            SVKPipeline_API_Destroy(myInstance);
        }
        myInstance = nullptr;
        // These are the arguments of an all-off call, so callMain(3, 5, buf, 4) right after a
        // reset counts as no change and starts no fade.
        Boost_pre_status = 5;
        Halvent_pre_status = 3;
        Halvent_hp_mode_pre_status = 4;
        svk_lastsample_l = svk_lastsample_r = 0;
        svk_fade_active = 0;
        svk_fade_weight = 4096;
        svk_history_frames = 0;
        svk_history_next = 0;
    }
    bool logged(const std::string& text) const { return std::find(lines.begin(), lines.end(), text) != lines.end(); }
    int count(const std::string& prefix) const
    {
        return static_cast<int>(std::count_if(lines.begin(), lines.end(),
                                              [&](const std::string& l) { return l.rfind(prefix, 0) == 0; }));
    }
    static int32_t get(int32_t id)
    {
        int32_t v = -12345;
        EXPECT_EQ(SVKPipeline_API_GetParam(myInstance, id, &v), 0) << id;
        return v;
    }
    static int32_t set(int32_t id, int32_t v) { return SVKPipeline_API_SetParam(myInstance, id, &v); }
};

// Repeatable noise, left and right interleaved: equal seeds give equal buffers. The default shift
// of 18 keeps the top 14 bits, so samples lie in -8192 to 8191.
inline std::vector<int16_t> stereoNoise(int frames, uint32_t seed, int shift = 18)
{
    std::vector<int16_t> v(2 * frames);
    for (auto& s : v) {
        seed = seed * 1664525u + 1013904223u;
        s = static_cast<int16_t>(static_cast<int32_t>(seed) >> shift);
    }
    return v;
}

// svk_main takes its length in bytes: 300 stereo frames are 600 samples, passed as 1200.
inline void callMain(int32_t halvent, int32_t boost, std::vector<int16_t>& buf, int32_t hp_mode)
{
    svk_main(halvent, boost, buf.data(), static_cast<int32_t>(buf.size() * 2), hp_mode);
}
