// Drives the sample-format copy, the frame buffer loop and the range check
// with caller-controlled formats, strides, counts, modes and values: none
// may read or write outside the buffers it was given.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "SVKIOBuffer.h"
#include "SVKPCMUtility.h"
#include "svkPppApiRange.h"

namespace {

struct Reader {
    const uint8_t* data;
    size_t size;
    uint8_t byte()
    {
        if (size == 0) {
            return 0;
        }
        --size;
        return *data++;
    }
};

constexpr int kFrame = 128;

struct Owner {
    SVKIOBuffer io;
    int32_t in[8][kFrame];
    int32_t out[8][kFrame];
};

int32_t processFrame(void* context)
{
    auto* o = static_cast<Owner*>(context);
    for (int c = 0; c < o->io.nOutChannels; ++c) {
        std::memcpy(o->out[c], o->in[c % (o->io.nInChannels > 0 ? o->io.nInChannels : 1)], sizeof o->out[c]);
    }
    return 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader r{data, size};
    const int32_t srcFormat = r.byte() % 6;  // 5 is unknown
    const int32_t dstFormat = r.byte() % 6;
    const int32_t srcStride = 1 + r.byte() % 3;
    const int32_t dstStride = 1 + r.byte() % 3;
    const int32_t channels = r.byte() % 9;
    const int32_t frames = r.byte() % 200;

    // Caller buffers: every channel has its own region of frames * stride
    // samples, filled from the input.
    std::vector<std::vector<uint32_t>> src(channels), dst(channels);
    void* srcPtrs[8] = {};
    void* dstPtrs[8] = {};
    for (int32_t c = 0; c < channels; ++c) {
        src[c].resize(static_cast<size_t>(frames) * srcStride + 1);
        dst[c].resize(static_cast<size_t>(frames) * dstStride + 1);
        for (uint32_t& w : src[c]) {
            w = static_cast<uint32_t>(r.byte()) << 24 | static_cast<uint32_t>(r.byte()) << 16 | r.byte() << 8 |
                r.byte();
        }
        srcPtrs[c] = src[c].data();
        dstPtrs[c] = dst[c].data();
    }
    SVKPCMUtilityCopy(srcPtrs, srcStride, srcFormat, dstPtrs, dstStride, dstFormat, channels, frames);

    // The frame loop in either mode.
    static Owner owner;
    SVKIOBufferInitialize(&owner.io, kFrame);
    int32_t* ins[8];
    int32_t* outs[8];
    for (int c = 0; c < 8; ++c) {
        ins[c] = owner.in[c];
        outs[c] = owner.out[c];
    }
    SVKIOBufferCfgParamsReset(&owner.io, channels, channels, ins, outs);
    int32_t latency = 0, minFrame = 0;
    SVKIOBufferUpdateandConfigure(&owner.io, r.byte() & 1, &latency, &minFrame);
    for (int32_t c = 0; c < channels; ++c) {
        srcPtrs[c] = src[c].data();
        dstPtrs[c] = dst[c].data();
    }
    SVKIOBufferRun(&owner.io, srcPtrs, srcStride, srcFormat, dstPtrs, dstStride, dstFormat, frames,
                   SVK_PCM_FORMAT_I24_IN_32, SVK_PCM_FORMAT_I24_IN_32, processFrame, &owner);

    // A settable value against a few descriptors of each kind.
    uint32_t values[5];
    for (uint32_t& v : values) {
        v = static_cast<uint32_t>(r.byte()) << 24 | r.byte() << 16 | r.byte() << 8 | r.byte();
    }
    const svkPppApiRange* ranges[] = {&svkPppApiRange_PPP_SVK_PARAM_INPUT_SAMPLERATE_I32,
                                      &svkPppApiRange_HLV_SVK_PARAM_INPUT_CHANNEL_MASK_I64,
                                      &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_COEFS_F32,
                                      &svkPppApiRange_PEQ_SVK_PARAM_PEQ_FILTER_G_I32};
    for (const svkPppApiRange* range : ranges) {
        svkPppApiRangeCheck(values, range);
    }
    return 0;
}
