/*
 * Converts blocks of PCM samples between the five formats, channel by channel, and moves the
 * caller's pointers past what was copied. SVKPCMUtilityCopy checks the formats and sends pairs of
 * 32-bit containers that need a plain copy or a shift by 8 to copy32, which can use the vector
 * helpers. The remaining pairs go to a copyChannel instance picked from a source-by-destination
 * matrix, where convert does the arithmetic for one sample. Nothing is remembered between calls:
 * continuity lives in the advanced pointers.
 */
#include "SVKPCMUtility.h"

#include <cmath>
#include <cstddef>

#include "VectorOps.h"

namespace {

constexpr int kFormats = 5;

// Single-precision scale factors of the integer-to-float cells.
constexpr float kQ31 = 4.656612873077393e-10f;  // 2^-31
constexpr float kQ23 = 1.1920928955078125e-07f; // 2^-23
constexpr float kQ15 = 3.0517578125e-05f;       // 2^-15

template <int F> struct Sample;
template <> struct Sample<0> { using type = float; };
template <> struct Sample<1> { using type = int32_t; };
template <> struct Sample<2> { using type = int32_t; };
template <> struct Sample<3> { using type = int32_t; };
template <> struct Sample<4> { using type = int16_t; };

size_t sampleBytes(int32_t format)
{
    return format == SVK_PCM_FORMAT_I16 ? sizeof(int16_t) : sizeof(int32_t);
}

// Float to int32: truncation toward zero, saturation at the limits, NaN 0.
int32_t toInt32(double v)
{
    if (std::isnan(v)) {
        return 0;
    }
    // The limits are tested before the cast because converting an out-of-range double to int32_t
    // is undefined in C++. A float sample of 1.5 scaled by 2147483647 arrives here as about 3.2e9
    // and leaves as INT32_MAX.
    if (v >= 2147483647.0) {
        return INT32_MAX;
    }
    if (v <= -2147483648.0) {
        return INT32_MIN;
    }
    return static_cast<int32_t>(v);
}

// Narrowing to 16 bits saturates: keeping the low bits would turn an
// over-range sample into a full-scale one of the opposite sign.
int16_t toInt16(int32_t v)
{
    if (v > INT16_MAX) {
        return INT16_MAX;
    }
    if (v < INT16_MIN) {
        return INT16_MIN;
    }
    return static_cast<int16_t>(v);
}

int32_t shl(int32_t v, int s)
{
    // Shifting as unsigned avoids left-shifting a negative value, which older C++ standards leave
    // undefined. Bits pushed past bit 31 are dropped, not saturated.
    return static_cast<int32_t>(static_cast<uint32_t>(v) << s);
}

template <int S, int D>
typename Sample<D>::type convert(typename Sample<S>::type x)
{
    if constexpr (S == D) {
        return x;
    } else if constexpr (S == 0) {
        if constexpr (D == 1) {
            return toInt32(static_cast<double>(x) * 2147483647.0);
        } else if constexpr (D == 2) {
            // No clamp to 24 bits happens here: 1.0 gives 8388607, while 2.0 gives 16777214 and
            // stays that large in its 32-bit container.
            return toInt32(x * 8388607.0f);
        } else if constexpr (D == 3) {
            return toInt32(x * 32767.0f);
        } else {
            return toInt16(toInt32(static_cast<double>(x * 32767.0f) + 0.5));
        }
    } else if constexpr (D == 0) {
        constexpr float scale = S == 1 ? kQ31 : (S == 2 ? kQ23 : kQ15);
        // The scale is a power of two, so negative full scale lands exactly on -1.0, as for an
        // int16 sample of -32768 times 2^-15.
        return static_cast<float>(x) * scale;
    } else {
        // Integer cells: every format as a left-aligned power of two.
        constexpr int bitsS = S == 1 ? 32 : (S == 2 ? 24 : 16);
        constexpr int bitsD = D == 1 ? 32 : (D == 2 ? 24 : 16);
        const int32_t v = static_cast<int32_t>(x);
        int32_t r;
        if constexpr (bitsD > bitsS) {
            // Widening keeps the level: 16384, half scale in 16 bits, becomes 4194304 in 24 bits,
            // again half scale.
            r = shl(v, bitsD - bitsS);
        } else if constexpr (bitsD < bitsS) {
            r = v >> (bitsS - bitsD);
        } else {
            r = v;
        }
        if constexpr (D == 4) {
            // A 24-bit sample in an int32 can exceed 24 bits, so the shift alone is not enough:
            // 9437184 >> 8 is 36864, which is held at 32767.
            return toInt16(r);
        } else {
            return r;
        }
    }
}

template <int S, int D>
void copyChannel(const void* src, ptrdiff_t srcStride, void* dst, ptrdiff_t dstStride, int32_t frames)
{
    const auto* s = static_cast<const typename Sample<S>::type*>(src);
    auto* d = static_cast<typename Sample<D>::type*>(dst);
    for (int32_t i = 0; i < frames; ++i) {
        d[i * dstStride] = convert<S, D>(s[i * srcStride]);
    }
}

using CopyFn = void (*)(const void*, ptrdiff_t, void*, ptrdiff_t, int32_t);

// Together with matrixCell this turns two run-time format numbers into one compiled copyChannel
// instance, so the format is decided once per call and not once per sample. The default label
// stands for format 4; the caller must have rejected other numbers already.
template <int S>
CopyFn rowCell(int32_t dstFormat)
{
    switch (dstFormat) {
    case 0: return &copyChannel<S, 0>;
    case 1: return &copyChannel<S, 1>;
    case 2: return &copyChannel<S, 2>;
    case 3: return &copyChannel<S, 3>;
    default: return &copyChannel<S, 4>;
    }
}

CopyFn matrixCell(int32_t srcFormat, int32_t dstFormat)
{
    switch (srcFormat) {
    case 0: return rowCell<0>(dstFormat);
    case 1: return rowCell<1>(dstFormat);
    case 2: return rowCell<2>(dstFormat);
    case 3: return rowCell<3>(dstFormat);
    default: return rowCell<4>(dstFormat);
    }
}

void advance(void*& p, int32_t frames, int32_t stride, int32_t format)
{
    // Strides count samples, so the step is scaled to bytes: 100 frames of interleaved stereo
    // int16 move the pointer by 100 * 2 * 2 = 400 bytes.
    p = static_cast<unsigned char*>(p) +
        static_cast<ptrdiff_t>(frames) * static_cast<ptrdiff_t>(stride) * static_cast<ptrdiff_t>(sampleBytes(format));
}

enum class Path { LeftShift8, Copy, RightShift8 };

// The 32-bit paths: with both strides 1 the vector helpers run.
int32_t copy32(Path path, void** src, int32_t srcStride, void** dst, int32_t dstStride, int32_t channels,
               int32_t frames)
{
    // A negative count would otherwise move the pointers backwards in advance.
    if (frames < 0) {
        frames = 0;
    }
    for (int32_t c = 0; c < channels; ++c) {
        // The check sits inside the loop, so on -2 the pointers of earlier channels have already
        // advanced and those of later ones are untouched.
        if (src[c] == nullptr || dst[c] == nullptr) {
            return -2;
        }
        const auto* s = static_cast<const int32_t*>(src[c]);
        auto* d = static_cast<int32_t*>(dst[c]);
        if (srcStride == 1 && dstStride == 1) {
            switch (path) {
            case Path::LeftShift8: Vector_Lshift(d, s, frames, 8); break;
            case Path::Copy: Vector_Copy(d, s, frames); break;
            case Path::RightShift8: Vector_Rshift(d, s, frames, 8); break;
            }
        } else {
            for (int32_t i = 0; i < frames; ++i) {
                const int32_t x = s[static_cast<ptrdiff_t>(i) * srcStride];
                int32_t y = x;
                if (path == Path::LeftShift8) {
                    y = shl(x, 8);
                } else if (path == Path::RightShift8) {
                    y = x >> 8;
                }
                d[static_cast<ptrdiff_t>(i) * dstStride] = y;
            }
        }
        advance(src[c], frames, srcStride, SVK_PCM_FORMAT_I32);
        advance(dst[c], frames, dstStride, SVK_PCM_FORMAT_I32);
    }
    return 0;
}

}  // namespace

extern "C" {

int32_t SVKPCMCopyI24ToI32(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                           int32_t frames)
{
    return copy32(Path::LeftShift8, src, src_stride, dst, dst_stride, channels, frames);
}

int32_t SVKPCMCopyI32(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                      int32_t frames)
{
    return copy32(Path::Copy, src, src_stride, dst, dst_stride, channels, frames);
}

int32_t SVKPCMCopyI32ToI24(void** src, int32_t src_stride, void** dst, int32_t dst_stride, int32_t channels,
                           int32_t frames)
{
    return copy32(Path::RightShift8, src, src_stride, dst, dst_stride, channels, frames);
}

int32_t SVKPCMUtilityCopy(void** src, int32_t src_stride, int32_t src_format, void** dst, int32_t dst_stride,
                          int32_t dst_format, int32_t channels, int32_t frames)
{
    // The cast makes a negative format a huge unsigned number, so one comparison per side rejects
    // both ends of the range.
    if (static_cast<uint32_t>(src_format) >= kFormats || static_cast<uint32_t>(dst_format) >= kFormats) {
        return -3;
    }
    if (channels < 1) {
        return 0;
    }
    if (frames < 0) {
        frames = 0;
    }
    // With formats below 5 the two digits can't collide: 24 bits in 32 to full int32 is 2 * 10 + 1
    // = 21.
    const int32_t cell = src_format * 10 + dst_format;
    switch (cell) {
    case 21: case 32:
        return SVKPCMCopyI24ToI32(src, src_stride, dst, dst_stride, channels, frames);
    case 11: case 22: case 33:
        return SVKPCMCopyI32(src, src_stride, dst, dst_stride, channels, frames);
    case 12: case 23:
        return SVKPCMCopyI32ToI24(src, src_stride, dst, dst_stride, channels, frames);
    default:
        break;
    }
    // What is left involves float, int16 or a shift by 16, and needs the per-sample conversion.
    const CopyFn fn = matrixCell(src_format, dst_format);
    for (int32_t c = 0; c < channels; ++c) {
        if (src[c] == nullptr || dst[c] == nullptr) {
            return -2;
        }
        fn(src[c], src_stride, dst[c], dst_stride, frames);
        advance(src[c], frames, src_stride, src_format);
        advance(dst[c], frames, dst_stride, dst_format);
    }
    return 0;
}

}  // extern "C"
