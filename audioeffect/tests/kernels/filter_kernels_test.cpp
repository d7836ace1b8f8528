/*
 * Tests the direct-form filter kernels of orders one to three, the generic one and the paired one
 * for exact integer results. Stored vectors fix outputs and final states, and the same vectors go
 * through the dispatcher that picks a kernel by order. Further tests use inputs with a known
 * answer, or compare a kernel with a term-by-term sum or with another way of running the same
 * filter. Coefficients are laid out as b0 to bN and then a0 to aN; the plain kernels' state is N
 * past inputs and then N past outputs, newest first, and carries from block to block.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "DirectForm2Filter.h"
#include "VectorFile.h"

using svktest::readVectorFile;
using svktest::VectorLine;

namespace {

// 1.0 in Q28, the scale of the coefficients written out in these tests.
constexpr int32_t kOne = 1 << 28;

// One recorded run: in and out hold blockSize * blocks samples back to back, state is the history
// before the first block and finalState the history after the last.
struct VectorCase {
    std::string name;
    std::string kernel;
    int32_t order = 0;
    int32_t blockSize = 0;
    int32_t blocks = 0;
    std::vector<int32_t> coefs, state, in, out, finalState;
};

std::vector<VectorCase> loadCases()
{
    std::vector<VectorCase> cases;
    VectorCase current;
    for (const VectorLine& line : readVectorFile("kernel_vectors.txt")) {
        if (line.tag == "case") {
            // Starting from a fresh value keeps a case that lacks one of the lists from inheriting
            // the list of the case before it.
            current = VectorCase{};
            current.name = line.words.at(0);
            current.kernel = line.words.at(1);
            current.order = static_cast<int32_t>(line.integer(2));
            current.blockSize = static_cast<int32_t>(line.integer(3));
            current.blocks = static_cast<int32_t>(line.integer(4));
        } else if (line.tag == "coefs") {
            current.coefs = line.int32s();
        } else if (line.tag == "state") {
            current.state = line.int32s();
        } else if (line.tag == "in") {
            current.in = line.int32s();
        } else if (line.tag == "out") {
            current.out = line.int32s();
        } else if (line.tag == "final") {
            current.finalState = line.int32s();
        } else if (line.tag == "end") {
            // A case counts once its end line is reached, so one cut off in the middle is not
            // returned.
            cases.push_back(current);
        }
    }
    return cases;
}

// Runs one block of a case through the kernel it names.
void runKernel(const std::string& kernel, int32_t order, int32_t* out, int32_t* in, int32_t* state, int32_t* coefs,
               int32_t n)
{
    // The descriptor takes input, coefficients, state, output, while the direct calls take output,
    // input, state, coefficients. All of these are int32_t pointers, so the compiler would not
    // notice a swap.
    DirectForm2Filter f{in, coefs, state, out, order, n};
    if (kernel == "1st") {
        DirectFormIIFilter_1st(out, in, state, coefs, n);
    } else if (kernel == "2nd") {
        DirectFormIIFilter_2nd(out, in, state, coefs, n);
    } else if (kernel == "3rd") {
        DirectFormIIFilter_3rd(out, in, state, coefs, n);
    } else if (kernel == "2ndhp") {
        DirectFormIISecondOrderFilter_HighPrecision(&f);
    } else if (kernel == "generic") {
        DirectFormIIFilterGeneric(&f);
    } else if (kernel == "q31_1st") {
        DirectFormIIFirstOrderFilter(&f);
    } else if (kernel == "q30_2nd") {
        DirectFormIISecondOrderFilter(&f);
    } else if (kernel == "q30_3rd") {
        DirectFormIIThirdOrderFilter(&f);
    } else if (kernel == "2nddp") {
        DirectFormIISecondOrderFilter_DoublePrecision(&f);
    } else {
        // FAIL returns from this function alone; the caller carries on with its next block, and
        // the test is already marked as failed.
        FAIL() << "unknown kernel " << kernel;
    }
}

// Runs a whole case block by block, out of place or in place.
std::vector<int32_t> runCase(const VectorCase& c, bool inPlace, std::vector<int32_t>* finalState)
{
    // Working copies, because the kernels write to the state and, in place, to the input; the case
    // itself must be intact for the second pass.
    std::vector<int32_t> coefs = c.coefs;
    std::vector<int32_t> state = c.state;
    std::vector<int32_t> in = c.in;
    // The fill pattern makes samples that a kernel leaves unwritten stand out as mismatches.
    std::vector<int32_t> out(c.in.size(), 0x5a5a5a5a);
    for (int32_t k = 0; k < c.blocks; ++k) {
        int32_t* src = in.data() + static_cast<size_t>(k) * c.blockSize;
        int32_t* dst = inPlace ? src : out.data() + static_cast<size_t>(k) * c.blockSize;
        // The same state goes into each block, so the blocks join up as one continuous signal.
        runKernel(c.kernel, c.order, dst, src, state.data(), coefs.data(), c.blockSize);
    }
    *finalState = state;
    return inPlace ? in : out;
}

TEST(FilterKernels, MatchTheIntegerReferenceBitForBit)
{
    const std::vector<VectorCase> cases = loadCases();
    // Without a lower bound, an empty or missing vector file would leave the loop with nothing to
    // do and the test would pass.
    ASSERT_GE(cases.size(), 14u) << "test vectors missing";
    for (const VectorCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.in.size(), static_cast<size_t>(c.blockSize) * c.blocks);
        for (bool inPlace : {false, true}) {
            SCOPED_TRACE(inPlace ? "in place" : "out of place");
            std::vector<int32_t> finalState;
            const std::vector<int32_t> got = runCase(c, inPlace, &finalState);
            EXPECT_EQ(got, c.out);
            EXPECT_EQ(finalState, c.finalState);
        }
    }
}

TEST(FilterKernels, DispatchByOrderMatchesTheOrdersKernels)
{
    for (const VectorCase& c : loadCases()) {
        const bool ordersKernel = c.kernel == "1st" || c.kernel == "2nd" || c.kernel == "3rd";
        // The dispatcher chooses by order alone, so a generic vector of order 1 to 3 would reach
        // that order's own kernel and is skipped. The kernels with other scalings or precision are
        // not reached by order and are skipped too.
        const bool genericKernel = c.kernel == "generic" && (c.order < 1 || c.order > 3);
        if (!ordersKernel && !genericKernel) {
            continue;
        }
        SCOPED_TRACE(c.name);
        std::vector<int32_t> coefs = c.coefs, state = c.state, in = c.in, out(c.in.size());
        for (int32_t k = 0; k < c.blocks; ++k) {
            const size_t at = static_cast<size_t>(k) * c.blockSize;
            DirectForm2Filter f{in.data() + at, coefs.data(), state.data(), out.data() + at, c.order, c.blockSize};
            DirectFormIIFilter(&f);
        }
        EXPECT_EQ(out, c.out);
    }
}

// b = {1, 0 ..}, a = {1, 0 ..}: every kernel hands its input through,
// full-scale extremes included.
TEST(FilterKernels, IdentityCoefficientsCopyTheInput)
{
    std::vector<int32_t> in = {INT32_MIN, INT32_MAX, 0, -1, 1, 8388607, -8388608, 12345678};
    for (int i = 0; i < 56; ++i) {
        // The unsigned product wraps and spreads 56 further values over the whole 32-bit range,
        // for 64 samples in all.
        in.push_back(static_cast<int32_t>(0x9e3779b9u * static_cast<uint32_t>(i + 1)));
    }
    const int32_t n = static_cast<int32_t>(in.size());
    struct Kernel {
        const char* name;
        int32_t order;
        // One common signature for kernels that are called in different ways. The lambdas capture
        // nothing, so they convert to plain function pointers; those for fixed orders ignore the
        // last argument.
        void (*run)(int32_t* out, int32_t* in, int32_t* state, int32_t* coefs, int32_t n, int32_t order);
    };
    const Kernel kernels[] = {
        {"1st", 1, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t) {
             DirectFormIIFilter_1st(o, i, s, c, len); }},
        {"2nd", 2, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t) {
             DirectFormIIFilter_2nd(o, i, s, c, len); }},
        {"3rd", 3, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t) {
             DirectFormIIFilter_3rd(o, i, s, c, len); }},
        {"2nd high precision", 2, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t) {
             DirectFormIIFilter_2ndOrderHighPrecn(o, i, s, c, len); }},
        {"generic 4", 4, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t ord) {
             DirectForm2Filter f{i, c, s, o, ord, len};
             DirectFormIIFilterGeneric(&f); }},
        {"double feedback", 2, [](int32_t* o, int32_t* i, int32_t* s, int32_t* c, int32_t len, int32_t ord) {
             DirectForm2Filter f{i, c, s, o, ord, len};
             DirectFormIISecondOrderFilter_DoublePrecision(&f); }},
    };
    for (const Kernel& k : kernels) {
        SCOPED_TRACE(k.name);
        std::vector<int32_t> coefs(2 * (k.order + 1), 0);
        coefs[0] = kOne;
        // a0 sits right after the order + 1 forward coefficients. With all other weights zero the
        // result is (2^28 * x) >> 28, which is x even for INT32_MIN, and an added half unit does
        // not change it.
        coefs[k.order + 1] = kOne;
        // Three words per order, where the plain kernels are given two elsewhere in these tests;
        // one size serves the whole table.
        std::vector<int32_t> state(3 * k.order, 0);
        std::vector<int32_t> input = in;
        std::vector<int32_t> out(in.size(), 7);
        k.run(out.data(), input.data(), state.data(), coefs.data(), n, k.order);
        EXPECT_EQ(out, in);
    }
}

// An order-4 filter from the product of two sections' polynomials agrees
// with the two sections run one after the other to within a few LSB.
TEST(FilterKernels, GenericOrderFourTracksTwoCascadedSections)
{
    // Two sections in Q28 whose coefficients lie on a 2^-14 grid, so the
    // product polynomial is exact in Q28 and only the arithmetic differs.
    constexpr int64_t g = 1 << 14;
    const int64_t s1[6] = {9830 * g, -6554 * g, 3277 * g, kOne, -8192 * g, 4096 * g};
    const int64_t s2[6] = {4915 * g, 8192 * g, 4915 * g, kOne, 4915 * g, 1638 * g};
    std::vector<int32_t> c4(10);
    for (int k = 0; k <= 4; ++k) {
        int64_t b = 0, a = 0;
        // Convolution of the two polynomials: coefficient k sums the products whose indices add up
        // to k, and j outside 0 to 2 has no term.
        for (int i = 0; i <= 2; ++i) {
            const int j = k - i;
            if (j < 0 || j > 2) {
                continue;
            }
            b += s1[i] * s2[j];
            a += s1[3 + i] * s2[3 + j];
        }
        // Each product is a whole number times 2^28, so dividing by kOne leaves no remainder: for
        // k = 0, 9830 * 4915 gives b0 = 48314450, and a0 comes out as kOne again. A remainder
        // would mean that the two filters differ in more than their arithmetic.
        ASSERT_EQ(b % kOne, 0);
        ASSERT_EQ(a % kOne, 0);
        c4[k] = static_cast<int32_t>(b / kOne);
        c4[5 + k] = static_cast<int32_t>(a / kOne);
    }
    std::vector<int32_t> cs1(s1, s1 + 6), cs2(s2, s2 + 6);
    // Each second-order section keeps four words of history and the order-4 filter eight. They are
    // declared outside the block loop so that the blocks run on.
    std::vector<int32_t> st1(4, 0), st2(4, 0), st4(8, 0);
    uint32_t seed = 11;
    int32_t worst = 0;
    for (int block = 0; block < 8; ++block) {
        std::vector<int32_t> x(256);
        for (int32_t& v : x) {
            seed = seed * 1664525u + 1013904223u;
            v = static_cast<int32_t>(seed) >> 9;  // 23-bit samples
        }
        std::vector<int32_t> mid(256), cascade(256), direct(256);
        DirectFormIIFilter_2nd(mid.data(), x.data(), st1.data(), cs1.data(), 256);
        // The cascade truncates twice per sample, once into mid and once here, while the direct
        // form truncates once. The feedback carries those small errors on, hence a tolerance
        // instead of equality.
        DirectFormIIFilter_2nd(cascade.data(), mid.data(), st2.data(), cs2.data(), 256);
        DirectForm2Filter f{x.data(), c4.data(), st4.data(), direct.data(), 4, 256};
        DirectFormIIFilter(&f);
        for (int i = 0; i < 256; ++i) {
            worst = std::max(worst, std::abs(direct[i] - cascade[i]));
        }
    }
    EXPECT_LE(worst, 8) << "largest difference in LSB";
}

TEST(FilterKernels, HighPrecisionRoundsWhereThePlainKernelTruncates)
{
    // Gain 0.5: 1.5 gives 1 truncated and 2 rounded; -1.5 gives -2 and -1.
    int32_t coefs[6] = {kOne / 2, 0, 0, kOne, 0, 0};
    int32_t in[2] = {3, -3};
    int32_t plain[2], rounded[2];
    int32_t s1[4] = {}, s2[4] = {};
    DirectFormIIFilter_2nd(plain, in, s1, coefs, 2);
    DirectFormIIFilter_2ndOrderHighPrecn(rounded, in, s2, coefs, 2);
    EXPECT_EQ(plain[0], 1);
    EXPECT_EQ(plain[1], -2);
    EXPECT_EQ(rounded[0], 2);
    EXPECT_EQ(rounded[1], -1);
}

TEST(FilterKernels, InitAndExitLeaveTheDescriptorAlone)
{
    int32_t buf[4] = {1, 2, 3, 4};
    DirectForm2Filter f{buf, buf, buf, buf, 2, 4};
    // A snapshot for a byte comparison, which catches a change to any pointer, the order or the
    // length.
    const DirectForm2Filter before = f;
    InitDirectForm2Filter(&f);
    ExitDirectForm2Filter(&f);
    InitDirectForm2Filter1stOrder(&f);
    ExitDirectForm2Filter1stOrder(&f);
    EXPECT_EQ(0, std::memcmp(&before, &f, sizeof f));
}

}  // namespace

namespace {

// The order-N sum as written out term by term, b0 x first and the feedback
// terms in order, wrapping in 64 bits; the reference for the kernels that
// reorder it or run two channels together.
std::vector<int32_t> referenceOrderN(int order, const std::vector<int32_t>& in, std::vector<int32_t>& state,
                                     const std::vector<int32_t>& c, uint64_t rounding)
{
    std::vector<int32_t> out;
    for (int32_t xn : in) {
        uint64_t sum = rounding + static_cast<uint64_t>(int64_t{c[0]} * xn);
        for (int j = 0; j < order; ++j) {
            sum += static_cast<uint64_t>(int64_t{c[j + 1]} * state[j]);
            // The feedback weights start at order + 2, which skips a0 at order + 1. The sum never
            // reads a0, so the kernels compared with it must not depend on its value either.
            sum -= static_cast<uint64_t>(int64_t{c[order + 2 + j]} * state[order + j]);
        }
        // Keeps the low 32 bits and does not saturate: a sum of 2^59 shifts to 2^31 and comes out
        // as INT32_MIN.
        const int32_t yn = static_cast<int32_t>(static_cast<uint32_t>(static_cast<int64_t>(sum) >> 28));
        // Runs from the oldest entry down, so each word is copied before it is overwritten. The
        // two writes after the loop need an order of at least 1; order 0 has no history to store
        // into.
        for (int j = order - 1; j > 0; --j) {
            state[j] = state[j - 1];
            state[order + j] = state[order + j - 1];
        }
        state[0] = xn;
        state[order] = yn;
        out.push_back(yn);
    }
    return out;
}

struct Rng {
    uint32_t s;
    int32_t next()
    {
        // A xorshift step: zero maps to zero, so the seed must not be zero.
        s ^= s << 13;
        s ^= s >> 17;
        s ^= s << 5;
        return static_cast<int32_t>(s);
    }
    // Full-range words, small ones, and the extremes, mixed.
    int32_t word()
    {
        // Takes two draws per word, the value first and then the choice. About one word in six is
        // INT32_MIN and one in six INT32_MAX, so sums of several products often pass the 64-bit
        // range and the wrapping gets exercised.
        const int32_t v = next();
        switch (static_cast<uint32_t>(next()) % 6) {
        case 0: return INT32_MIN;
        case 1: return INT32_MAX;
        case 2: return v >> 8;
        default: return v;
        }
    }
    std::vector<int32_t> words(size_t n)
    {
        std::vector<int32_t> v(n);
        for (int32_t& x : v) {
            x = word();
        }
        return v;
    }
};

TEST(FilterKernels, OrderKernelsMatchTheTermByTermSumBitForBit)
{
    Rng rng{0x2545f491u};
    for (int trial = 0; trial < 300; ++trial) {
        const int order = 1 + trial % 3;
        // Every fifth trial takes a length of 0, 1 or 2, the rest 1 to 300; trial 10, for example,
        // runs order 2 on a single sample.
        const int32_t n = trial % 5 == 0 ? trial % 3 : 1 + static_cast<int32_t>(static_cast<uint32_t>(rng.next()) % 300);
        const std::vector<int32_t> c = rng.words(2 * (order + 1));
        const std::vector<int32_t> in = rng.words(static_cast<size_t>(n));
        const std::vector<int32_t> state0 = rng.words(2 * order);
        for (bool rounded : {false, true}) {
            // The rounding kernel exists here for the second order, so other orders run the
            // truncating pass alone.
            if (rounded && order != 2) {
                continue;
            }
            // Both sides start from the same random history. The spare word keeps out non-empty
            // when n is 0 and is dropped again before the comparison so that the sizes match.
            std::vector<int32_t> refState = state0, state = state0, out(in.size() + 1, 0);
            const std::vector<int32_t> ref =
                referenceOrderN(order, in, refState, c, rounded ? uint64_t{1} << 27 : 0);
            if (rounded) {
                DirectFormIIFilter_2ndOrderHighPrecn(out.data(), in.data(), state.data(), c.data(), n);
            } else {
                // The descriptor's input pointer is not const, hence the cast; the output goes to
                // a separate buffer.
                DirectForm2Filter f{const_cast<int32_t*>(in.data()), c.data(), state.data(), out.data(), order, n};
                DirectFormIIFilter(&f);
            }
            out.pop_back();
            ASSERT_EQ(out, ref) << "order " << order << " trial " << trial;
            ASSERT_EQ(state, refState);
        }
    }
}

TEST(FilterKernels, PairedChannelsGiveTheBitsOfTwoSeparateRuns)
{
    Rng rng{0x9e3779b9u};
    for (int trial = 0; trial < 400; ++trial) {
        // Orders 0 and 4 take the generic kernel; now and then the two sides
        // differ in order or block size.
        const int orderL = trial % 5;
        // Trial 0 combines the odd cases: order 0 on the left and 1 on the right, no samples on
        // the left and one on the right, in place. The pair call must then still give what two
        // single calls give.
        const int orderR = trial % 7 == 0 ? (orderL + 1) % 5 : orderL;
        const int32_t n = trial % 11 == 0 ? trial % 3 : 1 + static_cast<int32_t>(static_cast<uint32_t>(rng.next()) % 257);
        const int32_t nR = trial % 13 == 0 ? n + 1 : n;
        const bool inPlace = trial % 3 == 0;
        std::vector<int32_t> cL = rng.words(2 * (orderL + 1)), cR = rng.words(2 * (orderR + 1));
        std::vector<int32_t> inL = rng.words(static_cast<size_t>(n)), inR = rng.words(static_cast<size_t>(nR));
        std::vector<int32_t> sL = rng.words(2 * orderL), sR = rng.words(2 * orderR);

        // Every buffer a filter may write is copied for each of the two runs. The coefficients are
        // shared, so any difference comes from the pair call.
        std::vector<int32_t> oneL = inL, oneR = inR, oneSL = sL, oneSR = sR;
        std::vector<int32_t> oneOutL(inL.size()), oneOutR(inR.size());
        DirectForm2Filter l1{oneL.data(), cL.data(), oneSL.data(), inPlace ? oneL.data() : oneOutL.data(), orderL, n};
        DirectForm2Filter r1{oneR.data(), cR.data(), oneSR.data(), inPlace ? oneR.data() : oneOutR.data(), orderR, nR};
        DirectFormIIFilter(&l1);
        DirectFormIIFilter(&r1);

        std::vector<int32_t> twoL = inL, twoR = inR, twoSL = sL, twoSR = sR;
        std::vector<int32_t> twoOutL(inL.size()), twoOutR(inR.size());
        DirectForm2Filter l2{twoL.data(), cL.data(), twoSL.data(), inPlace ? twoL.data() : twoOutL.data(), orderL, n};
        DirectForm2Filter r2{twoR.data(), cR.data(), twoSR.data(), inPlace ? twoR.data() : twoOutR.data(), orderR, nR};
        DirectFormIIFilterPair(&l2, &r2);

        // Both the input and the output buffers are compared, whichever mode is in use. In place,
        // the results are in twoL and twoR; out of place, this shows whether the pair call touched
        // its inputs differently from the single calls.
        ASSERT_EQ(twoL, oneL) << "trial " << trial;
        ASSERT_EQ(twoR, oneR) << "trial " << trial;
        ASSERT_EQ(twoOutL, oneOutL) << "trial " << trial;
        ASSERT_EQ(twoOutR, oneOutR) << "trial " << trial;
        ASSERT_EQ(twoSL, oneSL);
        ASSERT_EQ(twoSR, oneSR);
    }
}

TEST(FilterKernels, OneSampleStepsGiveTheBitsOfABlock)
{
    Rng rng{12345u};
    for (int trial = 0; trial < 50; ++trial) {
        const std::vector<int32_t> c = rng.words(4), in = rng.words(64);
        // stepState is copied from blockState within the same declaration, before the block run
        // changes it. Two words are enough for the first order: one past input and one past
        // output.
        std::vector<int32_t> blockState = rng.words(2), stepState = blockState, block(in.size()), steps;
        DirectFormIIFilter_1st(block.data(), in.data(), blockState.data(), c.data(), 64);
        for (int32_t x : in) {
            // The step returns its output and updates stepState itself, so feeding it sample by
            // sample must leave the same two words as the block of 64.
            steps.push_back(DirectFormIIFilter_1stStep(x, stepState.data(), c.data()));
        }
        ASSERT_EQ(steps, block);
        ASSERT_EQ(stepState, blockState);
    }
}

}  // namespace
