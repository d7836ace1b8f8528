/*
 * Checks the adapter that lets a caller pass any number of frames to a processor that works on
 * blocks of 256. Samples are converted from the caller's format into the owner's input arrays, a
 * callback runs when a block is full, and the owner's output arrays are converted back. Buffered
 * mode pays for this with one block of delay, while unbuffered mode has no delay but needs whole
 * blocks. The test streams encode their frame position, so a lost, repeated or shifted frame shows
 * up as a wrong value.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "SVKIOBuffer.h"
#include "SVKPCMUtility.h"

namespace {

constexpr int32_t kFrame = 256;

// A minimal owner: two channels, frames of 256, each frame's output is its
// input with the channels' samples negated, so processed samples can be
// told from the zeros of the initial delay.
struct Owner {
    // The buffer holds pointers into the in and out arrays below, so an Owner must stay at the
    // address where it was constructed.
    SVKIOBuffer io;
    int32_t in[2][kFrame] = {};
    int32_t out[2][kFrame] = {};  // owners clear their buffers at Initialize
    int frames = 0;
    // Handed back by the callback; a test sets it to a nonzero code to make a block fail.
    int32_t result = 0;

    Owner()
    {
        // Initialize has to come first: it sets eight channels and null pointers, which would wipe
        // out the two channels and arrays configured after it.
        SVKIOBufferInitialize(&io, kFrame);
        int32_t* ins[2] = {in[0], in[1]};
        int32_t* outs[2] = {out[0], out[1]};
        SVKIOBufferCfgParamsReset(&io, 2, 2, ins, outs);
    }

    // Static so that it fits a plain function pointer; the instance travels through the context
    // argument.
    static int32_t processFrame(void* context)
    {
        auto* self = static_cast<Owner*>(context);
        ++self->frames;
        for (int c = 0; c < 2; ++c) {
            for (int i = 0; i < kFrame; ++i) {
                self->out[c][i] = -self->in[c][i];
            }
        }
        return self->result;
    }

    // Interleaved int16 stereo, like the audio host's buffers.
    int32_t run(int16_t* inPcm, int16_t* outPcm, int32_t frames)
    {
        // Both channels point into the same interleaved buffer, one sample apart, and the stride
        // of 2 steps over the other channel.
        void* ins[2] = {inPcm, inPcm + 1};
        void* outs[2] = {outPcm, outPcm + 1};
        return SVKIOBufferRun(&io, ins, 2, SVK_PCM_FORMAT_I16, outs, 2, SVK_PCM_FORMAT_I16, frames,
                              SVK_PCM_FORMAT_I24_IN_32, SVK_PCM_FORMAT_I24_IN_32, &Owner::processFrame, this);
    }
};

// Left samples are 1..30000 and right samples -1..-20000, so neither is zero like the initial
// delay, swapped channels differ in sign, and the negated value fits in int16. The streams used
// here are shorter than 20000 frames, so no value repeats within a channel.
int16_t leftOf(int frame)
{
    return static_cast<int16_t>(frame % 30000 + 1);
}

int16_t rightOf(int frame)
{
    return static_cast<int16_t>(-(frame % 20000) - 1);
}

std::vector<int16_t> stream(int first, int frames)
{
    std::vector<int16_t> pcm(2 * static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i) {
        pcm[2 * i] = leftOf(first + i);
        pcm[2 * i + 1] = rightOf(first + i);
    }
    return pcm;
}

TEST(IOBuffer, BufferedCallsOf240FramesLagByOneFrame)
{
    Owner owner;
    // Call 1: all 240 frames go in, 240 zeros come out, no frame yet.
    std::vector<int16_t> buf = stream(0, 240);
    ASSERT_EQ(owner.run(buf.data(), buf.data(), 240), 0);  // in place, as the host does
    EXPECT_EQ(owner.frames, 0);
    EXPECT_EQ(buf, std::vector<int16_t>(480, 0));

    // Call 2: after 16 frames the first frame is processed; 16 zeros then
    // the first 224 processed frames come out.
    buf = stream(240, 240);
    ASSERT_EQ(owner.run(buf.data(), buf.data(), 240), 0);
    EXPECT_EQ(owner.frames, 1);
    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(buf[2 * i], 0) << i;
        EXPECT_EQ(buf[2 * i + 1], 0) << i;
    }
    for (int i = 16; i < 240; ++i) {
        ASSERT_EQ(buf[2 * i], -leftOf(i - 16)) << i;
        ASSERT_EQ(buf[2 * i + 1], -rightOf(i - 16)) << i;
    }

    // Onward, every output frame t is the processed input frame t - 256.
    for (int call = 2; call < 40; ++call) {
        buf = stream(240 * call, 240);
        ASSERT_EQ(owner.run(buf.data(), buf.data(), 240), 0);
        for (int i = 0; i < 240; ++i) {
            // The first pass has t = 480 and expects input frame 224, which follows directly on
            // the frames 0..223 delivered by call 2.
            const int t = 240 * call + i;
            ASSERT_EQ(buf[2 * i], -leftOf(t - kFrame)) << t;
            ASSERT_EQ(buf[2 * i + 1], -rightOf(t - kFrame)) << t;
        }
    }
    // 9600 frames make 37 whole blocks; the remaining 128 are still waiting in the buffer.
    EXPECT_EQ(owner.frames, 240 * 40 / kFrame);
}

TEST(IOBuffer, BufferedOutputDoesNotDependOnHowTheStreamIsCut)
{
    const int total = 3000;
    const std::vector<int16_t> input = stream(0, total);
    std::vector<int16_t> whole(input.size()), pieces(input.size());
    Owner a;
    ASSERT_EQ(a.run(const_cast<int16_t*>(input.data()), whole.data(), total), 0);
    Owner b;
    // The sizes hit the block edge from both sides: 1 + 255 completes a block, 257 goes one past
    // it and 600 spans several. One round is 1377 frames, so the list is walked twice and then
    // trimmed by the min below to end at 3000.
    const int cuts[] = {1, 255, 256, 257, 7, 600, 1};
    int at = 0;
    for (int k = 0; at < total; k = (k + 1) % 7) {
        const int n = std::min(cuts[k], total - at);
        ASSERT_EQ(b.run(const_cast<int16_t*>(input.data()) + 2 * at, pieces.data() + 2 * at, n), 0);
        at += n;
    }
    EXPECT_EQ(whole, pieces);
}

TEST(IOBuffer, UnbufferedModeHandsOutWholeFramesAndRefusesAPartialOne)
{
    Owner owner;
    int32_t latency = -1, minFrame = -1;
    SVKIOBufferUpdateandConfigure(&owner.io, 0, &latency, &minFrame);
    EXPECT_EQ(latency, 0);
    EXPECT_EQ(minFrame, kFrame);

    std::vector<int16_t> in = stream(0, 300);
    // The fill value differs from zero, so samples left unwritten can be told from written
    // silence.
    std::vector<int16_t> out(600, 0x5555);
    // 300 is one block plus 44 frames. The block is processed and delivered before the error is
    // returned, so -2 does not mean that the output is untouched.
    EXPECT_EQ(owner.run(in.data(), out.data(), 300), -2);
    EXPECT_EQ(owner.frames, 1);
    for (int i = 0; i < kFrame; ++i) {  // no delay
        ASSERT_EQ(out[2 * i], -leftOf(i)) << i;
        ASSERT_EQ(out[2 * i + 1], -rightOf(i)) << i;
    }
    for (int i = kFrame; i < 300; ++i) {  // the partial frame is dropped
        ASSERT_EQ(out[2 * i], 0x5555) << i;
    }

    // Whole frames pass.
    std::vector<int16_t> in2 = stream(0, 512), out2(1024);
    Owner fresh;
    SVKIOBufferUpdateandConfigure(&fresh.io, 0, &latency, &minFrame);
    EXPECT_EQ(fresh.run(in2.data(), out2.data(), 512), 0);
    EXPECT_EQ(fresh.frames, 2);
    EXPECT_EQ(out2[2 * 511], -leftOf(511));
}

TEST(IOBuffer, LatencyModeSwitchReportsLatencyAndKeepsTheFill)
{
    Owner owner;
    int32_t latency = 0, minFrame = 0;
    SVKIOBufferUpdateandConfigure(&owner.io, 1, &latency, &minFrame);
    EXPECT_EQ(latency, kFrame);
    EXPECT_EQ(minFrame, 1);
    // The 256 output samples still to be handed out at the start are the zeros that make up the
    // reported latency.
    EXPECT_EQ(owner.io.nOutRemaining, kFrame);

    std::vector<int16_t> in = stream(0, 100), out(200);
    ASSERT_EQ(owner.run(in.data(), out.data(), 100), 0);
    SVKIOBufferUpdateandConfigure(&owner.io, 0, &latency, &minFrame);
    EXPECT_EQ(owner.io.nFill, 100);
    // 156 frames would complete the frame, but unbuffered steps must be whole.
    std::vector<int16_t> more = stream(100, 256), out2(512);
    // The 100 frames kept from before the switch leave room for 156, so a call of 256 is refused
    // although its own size is a whole block.
    EXPECT_EQ(owner.run(more.data(), out2.data(), 256), -2);
    EXPECT_EQ(owner.frames, 0);
}

TEST(IOBuffer, ResetRewindsAndClearsTheOutputs)
{
    Owner owner;
    owner.out[0][5] = 9;
    owner.out[1][255] = 9;
    // Sets up by hand the state of a full input block with all output consumed. Reset must also
    // clear the output arrays, because their 256 samples are what the next calls hand out first.
    owner.io.nFill = kFrame;
    owner.io.nOutRemaining = 0;
    owner.io.pInWork[0] = owner.in[0] + 100;
    EXPECT_TRUE(SVKIOBufferCheckValidFrame(&owner.io));
    SVKIOBufferReset(&owner.io);
    EXPECT_FALSE(SVKIOBufferCheckValidFrame(&owner.io));
    EXPECT_EQ(owner.io.pInWork[0], owner.in[0]);
    EXPECT_EQ(owner.io.nFill, 0);
    EXPECT_EQ(owner.io.nOutRemaining, kFrame);
    EXPECT_EQ(owner.out[0][5], 0);
    EXPECT_EQ(owner.out[1][255], 0);
}

TEST(IOBuffer, AFailingFrameEndsTheCall)
{
    Owner owner;
    owner.result = -3;
    // 600 frames would fill two blocks, so a count of one shows that the error stopped the loop.
    std::vector<int16_t> in = stream(0, 600), out(1200);
    EXPECT_EQ(owner.run(in.data(), out.data(), 600), -3);
    EXPECT_EQ(owner.frames, 1);
}

TEST(IOBuffer, UnknownCallerFormatFails)
{
    Owner owner;
    int16_t pcm[8] = {};
    void* ins[2] = {pcm, pcm + 1};
    EXPECT_EQ(SVKIOBufferRun(&owner.io, ins, 2, 9, ins, 2, SVK_PCM_FORMAT_I16, 4, SVK_PCM_FORMAT_I24_IN_32,
                             SVK_PCM_FORMAT_I24_IN_32, &Owner::processFrame, &owner),
              -3);
}

TEST(IOBuffer, InitializeStartsBufferedWithEightChannels)
{
    SVKIOBuffer io;
    // The pattern makes sure that the zeros and null pointers checked below were written by
    // Initialize.
    std::memset(&io, 0x33, sizeof io);
    SVKIOBufferInitialize(&io, 128);
    EXPECT_EQ(io.nMode, 1);
    EXPECT_EQ(io.nFrameSize, 128);
    EXPECT_EQ(io.nInChannels, 8);
    EXPECT_EQ(io.nOutChannels, 8);
    EXPECT_EQ(io.nFill, 0);
    EXPECT_EQ(io.nOutRemaining, 128);
    for (int c = 0; c < 8; ++c) {
        EXPECT_EQ(io.pInBase[c], nullptr);
        EXPECT_EQ(io.pOutWork[c], nullptr);
    }
}

}  // namespace
