// Hot kernels of the effect library on the block sizes it uses (256 and
// 128 samples). Peers in the same run: the same biquad in double-precision
// floating point, and memcpy for the copies.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "../peer_ratio.h"
#include "DirectForm2Filter.h"
#include "SVKIOBuffer.h"
#include "SVKPCMUtility.h"
#include "VectorOps.h"

namespace {

// Every buffer here is sized by this, and peerBiquad has it built in as its loop count, so its
// arrays must hold at least this many elements.
constexpr int kBlock = 256;

// The seed is fixed, so two calls with the same shift return identical samples, and a larger shift
// returns the same sequence scaled down. The shift sets the range: 0 gives full 32-bit values, 8
// gives -2^23 to 2^23 - 1, and 9 halves that again.
std::vector<int32_t> noise(int n, int shift)
{
    std::vector<int32_t> v(n);
    uint32_t s = 12345;
    for (int32_t& x : v) {
        s = s * 1664525u + 1013904223u;
        x = static_cast<int32_t>(s) >> shift;
    }
    return v;
}

// A 1 kHz peaking section at 48 kHz in Q28, and first/third order ones.
const int32_t kBiquad[6] = {294117056, -504272926, 214507221, 268435456, -504272926, 240188821};
// Coefficients run numerator first, then denominator, order + 1 of each. The denominator starts
// with 268435456, which is 2^28 or 1.0 in Q28. Here the numerator sums to 33023880 and the
// denominator to 33023879, so the gain at DC is 1.
const int32_t kFirst[4] = {16511940, 16511940, 268435456, -235411577};
const int32_t kThird[8] = {842735, 2528206, 2528206, 842735, 268435456, -589654509, 451271762, -123310826};
const int32_t kFourth[10] = {15011129, 4285206, -25514968, -3841038, 10948007,
                             268435456, -858515858, 1046265548, -581110002, 125813192};

using Kernel = void (*)(int32_t*, const int32_t*, int32_t*, const int32_t*, int32_t);

// The kernel is not told its order, so the order passed here must match it: it sizes the
// coefficient copy and the state. The coefs array must hold 2 * (order + 1) values, as that many
// are read from it.
void BM_OrderKernel(benchmark::State& state, Kernel kernel, int order, const int32_t* coefs)
{
    std::vector<int32_t> in = noise(kBlock, 9), out(kBlock);
    std::vector<int32_t> c(coefs, coefs + 2 * (order + 1));
    // Two state words per order, four for a second-order section. They start at zero and are not
    // cleared between iterations, so the filter runs on as if the block were repeated endlessly.
    std::vector<int32_t> st(2 * order, 0);
    for (auto _ : state) {
        kernel(out.data(), in.data(), st.data(), c.data(), kBlock);
        // Letting the pointer escape and then clobbering memory makes the compiler treat the
        // output as read, so the kernel's stores cannot be dropped.
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK_CAPTURE(BM_OrderKernel, first_order, DirectFormIIFilter_1st, 1, kFirst);
BENCHMARK_CAPTURE(BM_OrderKernel, second_order, DirectFormIIFilter_2nd, 2, kBiquad);
// Uses the same coefficients, input and block size as second_order, so the difference between the
// two is the cost of the kernel alone.
BENCHMARK_CAPTURE(BM_OrderKernel, second_order_high_precision, DirectFormIIFilter_2ndOrderHighPrecn, 2, kBiquad);
BENCHMARK_CAPTURE(BM_OrderKernel, third_order, DirectFormIIFilter_3rd, 3, kThird);

void BM_GenericOrder4(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 9), out(kBlock);
    std::vector<int32_t> c(kFourth, kFourth + 10), st(8, 0);
    // The descriptor holds bare pointers into the vectors above, which must outlive it and not be
    // resized. Unlike the fixed-order kernels, this one gets the order, 4, as data: ten
    // coefficients and eight state words.
    DirectForm2Filter f{in.data(), c.data(), st.data(), out.data(), 4, kBlock};
    for (auto _ : state) {
        DirectFormIIFilterGeneric(&f);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_GenericOrder4);

// Peer: the same section in double precision; mem holds x1 x2 y1 y2. On
// Lanes, two channels side by side in the two lanes of a vector of doubles
// (as our pair kernel keeps them in its lanes), the samples interleaved.
typedef double Lanes __attribute__((vector_size(16)));

template <typename T>
inline void peerBiquad(const T* in, T* out, T* mem, const double* b, const double* a)
{
    T x1 = mem[0], x2 = mem[1], y1 = mem[2], y2 = mem[3];
    for (int i = 0; i < kBlock; ++i) {
        // a[0] is not read, so the coefficients must be normalised to a[0] = 1. With kBiquad, b[0]
        // is about 1.0957 and a[1] about -1.8786: an impulse of 1 gives 1.0957, then -1.8786 +
        // 1.8786 * 1.0957, about 0.18.
        const T y = b[0] * in[i] + b[1] * x1 + b[2] * x2 - a[1] * y1 - a[2] * y2;
        // The older value has to move on before the newer one is overwritten, or both history
        // slots would hold the same sample.
        x2 = x1;
        x1 = in[i];
        y2 = y1;
        y1 = y;
        out[i] = y;
    }
    mem[0] = x1;
    mem[1] = x2;
    mem[2] = y1;
    mem[3] = y2;
}

void BM_PeerBiquadDouble(benchmark::State& state)
{
    std::vector<int32_t> raw = noise(kBlock, 9);
    // Samples keep their integer scale; the section is linear, so only the coefficients need
    // scaling down.
    std::vector<double> in(raw.begin(), raw.end()), out(kBlock);
    double b[3], a[3];
    for (int i = 0; i < 3; ++i) {
        // Dividing by 2^28 takes Q28 to real values and makes a[0] exactly 1.0, which peerBiquad
        // relies on.
        b[i] = kBiquad[i] / 268435456.0;
        a[i] = kBiquad[3 + i] / 268435456.0;
    }
    double mem[4] = {};
    for (auto _ : state) {
        peerBiquad(in.data(), out.data(), mem, b, a);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PeerBiquadDouble);

// A stereo block of 256 samples per channel through the second-order
// kernel, both channels together, against the double-precision section
// filtering the same two channels in one loop, 32 blocks a turn.
void BM_StereoSecondOrderVsDouble(benchmark::State& state)
{
    // Both channels come from the same seed, so the right one is the left at half the level, not
    // independent noise.
    std::vector<int32_t> inL = noise(kBlock, 9), inR = noise(kBlock, 10), outL(kBlock), outR(kBlock);
    std::vector<int32_t> c(kBiquad, kBiquad + 6), stL(4, 0), stR(4, 0);
    // The channels share one coefficient array but need a state each, since their histories
    // differ.
    DirectForm2Filter l{inL.data(), c.data(), stL.data(), outL.data(), 2, kBlock};
    DirectForm2Filter r{inR.data(), c.data(), stR.data(), outR.data(), 2, kBlock};
    std::vector<Lanes> dIn(kBlock), dOut(kBlock);
    for (int i = 0; i < kBlock; ++i) {
        dIn[i][0] = inL[i];
        dIn[i][1] = inR[i];
    }
    double b[3], a[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = kBiquad[i] / 268435456.0;
        a[i] = kBiquad[3 + i] / 268435456.0;
    }
    // Each of the four history slots holds the left value in lane 0 and the right in lane 1,
    // matching dIn.
    Lanes mem[4] = {};
    benchpeer::Compare(
        state,
        [&] {
            for (int k = 0; k < 32; ++k) {
                DirectFormIIFilterPair(&l, &r);
                benchmark::DoNotOptimize(outL.data());
                benchmark::DoNotOptimize(outR.data());
                benchmark::ClobberMemory();
            }
        },
        {{"double", [&] {
              // One call here covers both channels, as DirectFormIIFilterPair does, so 32 calls on
              // either side filter the same 32 * 256 * 2 samples.
              for (int k = 0; k < 32; ++k) {
                  peerBiquad(dIn.data(), dOut.data(), mem, b, a);
                  benchmark::DoNotOptimize(dOut.data());
                  benchmark::ClobberMemory();
              }
          }}});
}
BENCHMARK(BM_StereoSecondOrderVsDouble);

void BM_VectorCopy(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 0), out(kBlock);
    for (auto _ : state) {
        Vector_Copy(out.data(), in.data(), kBlock);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_VectorCopy);

void BM_PeerMemcpy(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 0), out(kBlock);
    for (auto _ : state) {
        // memcpy counts bytes where Vector_Copy counts samples: 256 * 4 = 1024 bytes.
        std::memcpy(out.data(), in.data(), kBlock * sizeof(int32_t));
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_PeerMemcpy);

// The mono second-order kernel and the copy against their peers in one
// loop, 64 blocks a turn.
void BM_SecondOrderVsDouble(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 9), out(kBlock);
    std::vector<int32_t> c(kBiquad, kBiquad + 6), st(4, 0);
    std::vector<double> din(in.begin(), in.end()), dout(kBlock);
    double b[3], a[3];
    for (int i = 0; i < 3; ++i) {
        b[i] = kBiquad[i] / 268435456.0;
        a[i] = kBiquad[3 + i] / 268435456.0;
    }
    double mem[4] = {};
    // Each side keeps its own state and output and carries them from turn to turn; both start from
    // the same input values.
    benchpeer::Compare(
        state,
        [&] {
            for (int k = 0; k < 64; ++k) {
                DirectFormIIFilter_2nd(out.data(), in.data(), st.data(), c.data(), kBlock);
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
        },
        {{"double", [&] {
              for (int k = 0; k < 64; ++k) {
                  peerBiquad(din.data(), dout.data(), mem, b, a);
                  benchmark::DoNotOptimize(dout.data());
                  benchmark::ClobberMemory();
              }
          }}});
}
BENCHMARK(BM_SecondOrderVsDouble);

void BM_VectorCopyVsMemcpy(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 0), out(kBlock);
    // Both sides copy between the same two buffers, so neither gains from a different placement in
    // memory.
    benchpeer::Compare(
        state,
        [&] {
            for (int k = 0; k < 64; ++k) {
                Vector_Copy(out.data(), in.data(), kBlock);
                benchmark::DoNotOptimize(out.data());
                benchmark::ClobberMemory();
            }
        },
        {{"memcpy", [&] {
              for (int k = 0; k < 64; ++k) {
                  std::memcpy(out.data(), in.data(), kBlock * sizeof(int32_t));
                  benchmark::DoNotOptimize(out.data());
                  benchmark::ClobberMemory();
              }
          }}});
}
BENCHMARK(BM_VectorCopyVsMemcpy);

void BM_VectorRshift(benchmark::State& state)
{
    std::vector<int32_t> in = noise(kBlock, 0), out(kBlock);
    for (auto _ : state) {
        // The count comes before the shift in this call; swapping them would still compile.
        Vector_Rshift(out.data(), in.data(), kBlock, 8);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * kBlock);
}
BENCHMARK(BM_VectorRshift);

// The host's road: interleaved int16 stereo into two 24-in-32 channels and
// back.
void BM_PCMCopyInterleavedI16ToI24(benchmark::State& state)
{
    std::vector<int16_t> pcm(2 * kBlock, 1234);
    std::vector<int32_t> l(kBlock), r(kBlock);
    for (auto _ : state) {
        // The pointers start one sample apart and step by 2: left reads 0, 2, 4 and right 1, 3, 5,
        // up to 1 + 2 * 255 = 511, the last element. The outputs are separate, so their step is 1.
        void* src[2] = {&pcm[0], &pcm[1]};
        void* dst[2] = {l.data(), r.data()};
        SVKPCMUtilityCopy(src, 2, SVK_PCM_FORMAT_I16, dst, 1, SVK_PCM_FORMAT_I24_IN_32, 2, kBlock);
        benchmark::DoNotOptimize(l.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_PCMCopyInterleavedI16ToI24);

void BM_PCMCopyI24ToInterleavedI16(benchmark::State& state)
{
    std::vector<int16_t> pcm(2 * kBlock);
    // A shift of 8 keeps the samples within signed 24 bits, as the I24_IN_32 source format calls
    // for.
    std::vector<int32_t> l = noise(kBlock, 8), r = noise(kBlock, 8);
    for (auto _ : state) {
        void* src[2] = {l.data(), r.data()};
        void* dst[2] = {&pcm[0], &pcm[1]};
        SVKPCMUtilityCopy(src, 1, SVK_PCM_FORMAT_I24_IN_32, dst, 2, SVK_PCM_FORMAT_I16, 2, kBlock);
        benchmark::DoNotOptimize(pcm.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * 2 * kBlock);
}
BENCHMARK(BM_PCMCopyI24ToInterleavedI16);

// The buffered frame loop on the host's 240-frame calls, with a frame step
// that does nothing: the cost of the cutting and copying alone.
void BM_IOBufferBuffered240(benchmark::State& state)
{
    // Each row is 1024 bytes, so aligning the array to 16 also aligns the second channel.
    alignas(16) static int32_t in[2][kBlock], out[2][kBlock];
    SVKIOBuffer io;
    SVKIOBufferInitialize(&io, kBlock);
    int32_t* ins[2] = {in[0], in[1]};
    int32_t* outs[2] = {out[0], out[1]};
    SVKIOBufferCfgParamsReset(&io, 2, 2, ins, outs);
    std::vector<int16_t> pcm(480, 77);
    for (auto _ : state) {
        void* p[2] = {&pcm[0], &pcm[1]};
        // The same pointers serve as source and destination, so the audio is processed in place. A
        // call of 240 frames does not fill a 256-sample block, and the two only line up again
        // after 16 calls, 3840 frames or 15 blocks, so the cost varies between iterations and the
        // mean is what counts.
        SVKIOBufferRun(&io, p, 2, SVK_PCM_FORMAT_I16, p, 2, SVK_PCM_FORMAT_I16, 240, SVK_PCM_FORMAT_I24_IN_32,
                       SVK_PCM_FORMAT_I24_IN_32, [](void*) { return int32_t{0}; }, nullptr);
        benchmark::DoNotOptimize(pcm.data());
    }
    // Counts frames, not samples of both channels as the PCM copy benchmarks do, so double it
    // before comparing rates.
    state.SetItemsProcessed(state.iterations() * 240);
}
BENCHMARK(BM_IOBufferBuffered240);

}  // namespace
