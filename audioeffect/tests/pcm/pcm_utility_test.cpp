/*
 * Checks the sample format converter for all pairs of its five formats, including strided and
 * planar layouts. Single samples go through a one-channel, one-frame copy and come back as
 * doubles, which hold int32 and float values exactly, so results can be compared without
 * tolerance. Expected values come from a hand-written edge table and from a vector file. The
 * remaining tests cover the contract with the caller: pointers advance past what was copied, and
 * errors report how far the copy got only through those pointers.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <vector>

#include "SVKPCMUtility.h"
#include "VectorFile.h"

namespace {

// The values are the format codes passed to the library and also index the coverage table in the
// matrix test, so they must stay 0..4.
enum { F32 = 0, I32 = 1, I24 = 2, I16IN32 = 3, I16 = 4 };

// One sample in any of the five formats.
union Sample {
    // The format code decides which member is valid; nothing in the union records it.
    float f;
    int32_t i;
    int16_t s;
};

Sample fromValue(int format, double v)
{
    Sample x;
    // An int16 fills just half of the union, so the rest is cleared to keep the whole sample
    // defined.
    std::memset(&x, 0, sizeof x);
    if (format == F32) {
        x.f = static_cast<float>(v);
    } else if (format == I16) {
        x.s = static_cast<int16_t>(v);
    } else {
        x.i = static_cast<int32_t>(v);
    }
    return x;
}

double valueOf(int format, const Sample& x)
{
    if (format == F32) {
        return x.f;
    }
    return format == I16 ? x.s : x.i;
}

Sample convertOne(int from, Sample in, int to)
{
    Sample out;
    // The fill pattern keeps a sample that was not written from passing as a converted zero.
    std::memset(&out, 0x77, sizeof out);
    // The copy advances the pointers it is given, so it gets these local arrays and the caller's
    // samples stay addressable.
    void* src[1] = {&in};
    void* dst[1] = {&out};
    EXPECT_EQ(SVKPCMUtilityCopy(src, 1, from, dst, 1, to, 1, 1), 0);
    return out;
}

struct Cell {
    int from;
    double in;
    int to;
    double expected;
};

// Every cell of the conversion matrix at its edges.
TEST(PCMUtilityCopy, ConversionMatrixEdges)
{
    // Float to int16 follows x * 32767 + 0.5 cut toward zero: 0.5 gives 16384 and -1.0 gives
    // -32766. The 32-bit target scales by 2^31 - 1 and has no such offset, so 0.5 gives
    // 1073741823. The opposite direction divides by a power of two, which is why 32767 becomes
    // 0.99997 and not 1.0.
    const Cell cells[] = {
        {F32, -1.0, F32, -1.0},
        {F32, 1.5, F32, 1.5},
        {F32, 2.0, I32, INT32_MAX},
        {F32, -2.0, I32, INT32_MIN},
        {F32, -1.0, I32, -2147483647},
        {F32, 0.5, I32, 1073741823},
        {F32, 1.0, I24, 8388607},
        {F32, -1.0, I24, -8388607},
        {F32, 1.0, I16IN32, 32767},
        {F32, 2.0, I16IN32, 65534},
        {F32, 1.0, I16, 32767},    // 32767.5 truncated
        {F32, -1.0, I16, -32766},  // -32766.5 truncated toward zero
        {F32, 0.5, I16, 16384},
        {F32, 2.0, I16, 32767},    // over range saturates instead of wrapping
        {F32, -2.0, I16, -32768},
        {I32, INT32_MIN, F32, -1.0},
        {I32, INT32_MAX, F32, 1.0},
        {I32, -123456789, I32, -123456789},
        {I32, INT32_MIN, I24, -8388608},
        {I32, 255, I24, 0},
        {I32, -1, I24, -1},
        {I32, INT32_MAX, I16IN32, 32767},
        {I32, -65536, I16IN32, -1},
        {I32, INT32_MIN, I16, -32768},
        {I32, INT32_MAX, I16, 32767},
        {I24, 0x7fffff, F32, 0.99999988079071044921875},
        {I24, -8388608, F32, -1.0},
        {I24, 0x7fffff, I32, 0x7fffff00},
        {I24, 0x800000, I32, INT32_MIN},  // left shifts do not saturate
        {I24, -8388608, I24, -8388608},
        {I24, 0x7fffff, I16IN32, 0x7fff},
        {I24, -1, I16IN32, -1},
        {I24, 0x7fffff, I16, 0x7fff},
        {I24, 0x1000000, I16, 32767},     // over range saturates
        {I24, -0x1000000, I16, -32768},
        {I16IN32, 32767, F32, 0.999969482421875},
        {I16IN32, -1, I32, -65536},
        {I16IN32, -1, I24, -256},
        {I16IN32, 12345, I16IN32, 12345},
        {I16IN32, 40000, I16, 32767},     // over range saturates
        {I16IN32, -40000, I16, -32768},
        {I16IN32, -32768, I16, -32768},
        {I16, 32767, F32, 0.999969482421875},
        {I16, -32768, F32, -1.0},
        {I16, -32768, I32, INT32_MIN},
        {I16, -1, I24, -256},
        {I16, -1, I16IN32, -1},
        {I16, -32768, I16, -32768},
    };
    // Marks the pairs the table reaches, so removing the last row of a pair fails the test instead
    // of silently losing coverage.
    bool seen[5][5] = {};
    for (const Cell& c : cells) {
        seen[c.from][c.to] = true;
        const Sample out = convertOne(c.from, fromValue(c.from, c.in), c.to);
        EXPECT_EQ(valueOf(c.to, out), c.expected) << "format " << c.from << " value " << c.in << " to " << c.to;
    }
    for (int s = 0; s < 5; ++s) {
        for (int d = 0; d < 5; ++d) {
            EXPECT_TRUE(seen[s][d]) << "cell " << s << " -> " << d << " untested";
        }
    }
}

TEST(PCMUtilityCopy, FloatCellsMatchTheSinglePrecisionReference)
{
    int rows = 0;
    for (const auto& line : svktest::readVectorFile("pcm_vectors.txt")) {
        ++rows;
        if (line.tag == "f2i") {
            // An f2i line holds the float as raw bits, followed by the expected results in the
            // order of the targets array. An i2f line holds the source format, the value and the
            // expected float bits.
            const auto bits = static_cast<uint32_t>(line.integer(0));
            Sample in;
            std::memcpy(&in.f, &bits, sizeof bits);
            const int targets[4] = {I32, I24, I16IN32, I16};
            for (int k = 0; k < 4; ++k) {
                EXPECT_EQ(valueOf(targets[k], convertOne(F32, in, targets[k])), line.integer(1 + k))
                    << "float bits " << bits << " to format " << targets[k];
            }
        } else if (line.tag == "i2f") {
            const int from = static_cast<int>(line.integer(0));
            const Sample out = convertOne(from, fromValue(from, static_cast<double>(line.integer(1))), F32);
            uint32_t bits;
            std::memcpy(&bits, &out.f, sizeof bits);
            // Comparing bit patterns catches an error of one last place and also tells -0.0 from
            // 0.0.
            EXPECT_EQ(bits, static_cast<uint32_t>(line.integer(2))) << "format " << from << " value " << line.words[1];
        }
    }
    // Without this a nearly empty vector file would pass with almost nothing checked.
    EXPECT_GT(rows, 100);
}

TEST(PCMUtilityCopy, ConsecutiveCallsContinueWhereTheLastStopped)
{
    // Interleaved int16 stereo in, two plain 24-in-32 channels out.
    std::vector<int16_t> pcm(20);
    for (int i = 0; i < 10; ++i) {
        pcm[2 * i] = static_cast<int16_t>(100 * i);
        pcm[2 * i + 1] = static_cast<int16_t>(-100 * i - 1);
    }
    std::vector<int32_t> left(10, 0), right(10, 0);
    void* src[2] = {&pcm[0], &pcm[1]};
    void* dst[2] = {left.data(), right.data()};
    ASSERT_EQ(SVKPCMUtilityCopy(src, 2, I16, dst, 1, I24, 2, 4), 0);
    // Four frames at a stride of 2 move the source by 8 samples, while the planar output moves by
    // 4. The second call relies on this and passes the same arrays again.
    EXPECT_EQ(src[0], &pcm[8]);
    EXPECT_EQ(src[1], &pcm[9]);
    EXPECT_EQ(dst[0], left.data() + 4);
    ASSERT_EQ(SVKPCMUtilityCopy(src, 2, I16, dst, 1, I24, 2, 6), 0);
    for (int i = 0; i < 10; ++i) {
        EXPECT_EQ(left[i], 100 * i * 256);
        EXPECT_EQ(right[i], (-100 * i - 1) * 256);
    }
    EXPECT_EQ(dst[1], right.data() + 10);
}

TEST(PCMUtilityCopy, UnknownFormatCopiesNothing)
{
    int32_t a[4] = {1, 2, 3, 4}, b[4] = {};
    // Codes just past the end and below zero are tried on the source side and on the target side.
    for (const auto& formats : {std::pair<int, int>{5, I32}, {I32, 5}, {-1, I32}, {I32, -3}}) {
        void* src[1] = {a};
        void* dst[1] = {b};
        EXPECT_EQ(SVKPCMUtilityCopy(src, 1, formats.first, dst, 1, formats.second, 1, 4), -3);
        EXPECT_EQ(src[0], a);
        EXPECT_EQ(dst[0], b);
    }
    EXPECT_EQ(b[0], 0);
}

TEST(PCMUtilityCopy, NullChannelStopsAfterTheChannelsBeforeIt)
{
    for (int to : {I24, I16}) {  // a fast path and a converting cell
        SCOPED_TRACE(to);
        int32_t in0[3] = {0x100, 0x200, 0x300}, in1[3] = {7, 8, 9};
        int32_t out0[3] = {};
        void* src[2] = {in0, in1};
        void* dst[2] = {out0, nullptr};
        // Channels are copied one after the other, so the missing pointer is noticed after channel
        // 0 is done. A caller that gets -2 cannot assume that nothing was written.
        EXPECT_EQ(SVKPCMUtilityCopy(src, 1, I16IN32, dst, 1, to, 2, 3), -2);
        EXPECT_EQ(src[0], in0 + 3) << "channel 0 copied and advanced";
        EXPECT_EQ(src[1], in1) << "channel 1 untouched";
        // With int16 output the array holds packed 16-bit samples, so reading it as int32 makes
        // sense just for the 24-bit target.
        if (to == I24) {
            EXPECT_EQ(out0[2], 0x300 << 8);
        }
    }
}

TEST(PCMUtilityCopy, NoChannelsOrNoFramesCopyNothing)
{
    int32_t a[2] = {1, 2}, b[2] = {};
    void* src[1] = {a};
    void* dst[1] = {b};
    EXPECT_EQ(SVKPCMUtilityCopy(src, 1, I32, dst, 1, I32, 0, 2), 0);
    EXPECT_EQ(SVKPCMUtilityCopy(src, 1, I32, dst, 1, I16, 1, 0), 0);
    EXPECT_EQ(src[0], a);
    EXPECT_EQ(b[0], 0);
}

// The 32-bit fast paths agree with the per-sample rule at strides 1 and 3.
TEST(PCMUtilityCopy, ThirtyTwoBitPathsAtAnyStride)
{
    struct Path {
        const char* name;
        // Arguments are source pointers, source stride, target pointers, target stride, channels
        // and frames; strides count samples, not bytes.
        int32_t (*fn)(void**, int32_t, void**, int32_t, int32_t, int32_t);
        int32_t (*rule)(int32_t);
    };
    const Path paths[] = {
        {"24 to 32", SVKPCMCopyI24ToI32, [](int32_t x) { return static_cast<int32_t>(static_cast<uint32_t>(x) << 8); }},
        {"copy", SVKPCMCopyI32, [](int32_t x) { return x; }},
        {"32 to 24", SVKPCMCopyI32ToI24, [](int32_t x) { return x >> 8; }},
    };
    // 37 is odd, so code that handles samples in groups of two, four or eight also has to get its
    // leftover samples right.
    std::vector<int32_t> src(3 * 37);
    for (size_t i = 0; i < src.size(); ++i) {
        // Multiplying in unsigned arithmetic wraps around and spreads values over the whole word,
        // giving both signs and busy low bits in a repeatable way.
        src[i] = static_cast<int32_t>(0x9e3779b9u * static_cast<uint32_t>(i + 3));
    }
    for (const Path& p : paths) {
        for (int32_t stride : {1, 3}) {
            SCOPED_TRACE(std::string(p.name) + " stride " + std::to_string(stride));
            std::vector<int32_t> dst(3 * 37, 0x11111111);
            void* s[1] = {src.data()};
            void* d[1] = {dst.data()};
            ASSERT_EQ(p.fn(s, stride, d, stride, 1, 37), 0);
            for (int i = 0; i < 37; ++i) {
                EXPECT_EQ(dst[i * stride], p.rule(src[i * stride])) << i;
            }
            EXPECT_EQ(d[0], dst.data() + 37 * stride);
        }
    }
}

}  // namespace
