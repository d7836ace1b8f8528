/*
 * Lets a stage that works on fixed frames be fed calls of other lengths. SVKIOBufferRun copies
 * input into the stage's buffers, calls process_frame once a frame is full and delivers the
 * output. In mode 1 each input chunk is exchanged for as many samples of the previous output
 * frame, which costs one frame of delay; mode 0 has no delay but takes whole frames only.
 * SVKIOBufferInitialize clears the pointers, so SVKIOBufferCfgParamsReset must follow it before
 * any samples are run.
 */
#include "SVKIOBuffer.h"

#include <cstring>

#include "SVKPCMUtility.h"

namespace {

int32_t clampChannels(int32_t n)
{
    if (n < 0) {
        return 0;
    }
    return n > SVK_IO_MAX_CHANNELS ? SVK_IO_MAX_CHANNELS : n;
}

void rewindOutputs(SVKIOBuffer* buf)
{
    for (int32_t c = 0; c < SVK_IO_MAX_CHANNELS; ++c) {
        buf->pOutWork[c] = buf->pOutBase[c];
    }
}

}  // namespace

extern "C" {

void SVKIOBufferInitialize(SVKIOBuffer* buf, int32_t frame_size)
{
    std::memset(buf, 0, sizeof *buf);
    buf->nMode = 1;
    buf->nFrameSize = frame_size;
    buf->nInChannels = SVK_IO_MAX_CHANNELS;
    buf->nOutChannels = SVK_IO_MAX_CHANNELS;
    buf->nFill = 0;
    buf->nOutRemaining = frame_size;
}

void SVKIOBufferCfgParamsReset(SVKIOBuffer* buf, int32_t in_channels, int32_t out_channels,
                               int32_t* const in_buffers[], int32_t* const out_buffers[])
{
    buf->nInChannels = clampChannels(in_channels);
    buf->nOutChannels = clampChannels(out_channels);
    for (int32_t c = 0; c < buf->nInChannels; ++c) {
        // The sample buffers stay the caller's; the base pointer marks the start and the work
        // pointer the current position within the frame.
        buf->pInBase[c] = in_buffers[c];
        buf->pInWork[c] = in_buffers[c];
    }
    for (int32_t c = 0; c < buf->nOutChannels; ++c) {
        buf->pOutBase[c] = out_buffers[c];
        buf->pOutWork[c] = out_buffers[c];
    }
}

void SVKIOBufferUpdateandConfigure(SVKIOBuffer* buf, int32_t latency_flag, int32_t* buffer_latency,
                                   int32_t* min_frame_size)
{
    if (latency_flag != 0) {
        buf->nMode = 1;
        *buffer_latency = buf->nFrameSize;
        *min_frame_size = 1;
        // A whole frame of output must be played before the first frame can be processed.
        buf->nOutRemaining = buf->nFrameSize;
    } else {
        buf->nMode = 0;
        *buffer_latency = 0;
        *min_frame_size = buf->nFrameSize;
        // No output is owed before the first frame, so a full input alone makes the frame valid.
        buf->nOutRemaining = 0;
    }
}

int32_t SVKIOBufferCopyInOutSamples(SVKIOBuffer* buf, void** in, int32_t in_stride, int32_t in_format, void** out,
                                    int32_t out_stride, int32_t out_format, int32_t* remaining,
                                    int32_t internal_in_format, int32_t internal_out_format)
{
    const uint32_t room = static_cast<uint32_t>(buf->nFrameSize - buf->nFill);
    const uint32_t want = static_cast<uint32_t>(*remaining);
    // Stops at the frame boundary: with 256-sample frames and 100 already filled, a call of 300
    // takes 156, processes, then takes the other 144.
    const int32_t n = static_cast<int32_t>(want < room ? want : room);
    // Checked in each round, so 600 samples in mode 0 with 256-sample frames deliver two frames
    // and then return -2 for the remaining 88.
    if (buf->nMode == 0 && n != buf->nFrameSize) {
        return -2;
    }
    *remaining -= n;
    // Input first: the caller's input and output may be one buffer.
    int32_t result = SVKPCMUtilityCopy(in, in_stride, in_format, buf->pInWork, 1, internal_in_format,
                                       buf->nInChannels, n);
    if (result < 0) {
        return result;
    }
    buf->nFill += n;
    // Plays what the last process_frame call produced. Both counters move by the same n, so input
    // fills up just as output runs out.
    if (buf->nMode != 0) {
        result = SVKPCMUtilityCopy(buf->pOutWork, 1, internal_out_format, out, out_stride, out_format,
                                   buf->nOutChannels, n);
        if (result < 0) {
            return result;
        }
        buf->nOutRemaining -= n;
    }
    return result;
}

int32_t SVKIOBufferCheckValidFrame(const SVKIOBuffer* buf)
{
    return buf->nOutRemaining == 0 && buf->nFill == buf->nFrameSize;
}

void SVKIOBufferReset(SVKIOBuffer* buf)
{
    for (int32_t c = 0; c < SVK_IO_MAX_CHANNELS; ++c) {
        buf->pInWork[c] = buf->pInBase[c];
    }
    rewindOutputs(buf);
    // Leaves silence instead of the previous frame wherever process_frame writes nothing. The
    // input samples are kept, as they are still to be processed.
    for (int32_t c = 0; c < buf->nOutChannels; ++c) {
        if (buf->pOutBase[c] != nullptr && buf->nFrameSize > 0) {
            std::memset(buf->pOutBase[c], 0, static_cast<size_t>(buf->nFrameSize) * sizeof(int32_t));
        }
    }
    buf->nFill = 0;
    buf->nOutRemaining = buf->nFrameSize;
}

int32_t SVKIOBufferCopyOutSamples(SVKIOBuffer* buf, void** out, int32_t out_stride, int32_t out_format,
                                  int32_t internal_format)
{
    // In this mode the output already left in SVKIOBufferCopyInOutSamples.
    if (buf->nMode != 0) {
        return 0;
    }
    const int32_t result = SVKPCMUtilityCopy(buf->pOutWork, 1, internal_format, out, out_stride, out_format,
                                             buf->nOutChannels, buf->nFrameSize);
    if (result < 0) {
        return result;
    }
    // Returns to zero the count that SVKIOBufferReset set, without which the next full input would
    // not pass SVKIOBufferCheckValidFrame.
    buf->nOutRemaining -= buf->nFrameSize;
    return result;
}

int32_t SVKIOBufferRun(SVKIOBuffer* buf, void* const* in, int32_t in_stride, int32_t in_format, void* const* out,
                       int32_t out_stride, int32_t out_format, int32_t frames, int32_t internal_in_format,
                       int32_t internal_out_format, SVKIOBufferFrameFn process_frame, void* context)
{
    if (frames <= 0) {
        return 0;
    }
    // Local copies, so the caller's pointer arrays stay unchanged. The loop passes them on without
    // adding an offset and relies on SVKPCMUtilityCopy to advance them.
    void* inPtrs[SVK_IO_MAX_CHANNELS] = {};
    void* outPtrs[SVK_IO_MAX_CHANNELS] = {};
    for (int32_t c = 0; c < buf->nInChannels; ++c) {
        inPtrs[c] = in[c];
    }
    for (int32_t c = 0; c < buf->nOutChannels; ++c) {
        outPtrs[c] = out[c];
    }
    int32_t remaining = frames;
    int32_t result = 0;
    do {
        result = SVKIOBufferCopyInOutSamples(buf, inPtrs, in_stride, in_format, outPtrs, out_stride, out_format,
                                             &remaining, internal_in_format, internal_out_format);
        if (result < 0) {
            return result;
        }
        if (SVKIOBufferCheckValidFrame(buf)) {
            // Must come before process_frame: it rewinds the pointers and zeroes the output
            // buffers, and would wipe the new frame if it ran afterwards.
            SVKIOBufferReset(buf);
            result = process_frame(context);
            // An error ends the run at once; samples already taken in or delivered are not rolled
            // back.
            if (result < 0) {
                return result;
            }
        }
        result = SVKIOBufferCopyOutSamples(buf, outPtrs, out_stride, out_format, internal_out_format);
        if (result < 0) {
            return result;
        }
    } while (remaining > 0);
    return result;
}

}  // extern "C"
