/*
 * Calls the signal-processing blocks one at a time on small buffers and compares the results with
 * exact integers, coefficient tables or narrow tolerances. Samples are 32-bit fixed point with 1.0
 * at 2^28, and q28 and kOne convert to and from that scale. Blocks with memory are run over
 * several frames on one state, because each frame has to continue where the previous one ended.
 * Stateful structs get their settings first, then their Init call, and only then samples. Exact
 * comparisons pin the rounding direction, while near comparisons check the gain.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "SVKHalventBlocks.h"

namespace {

constexpr int kN = SVK_HALVENT_FRAME;
constexpr double kOne = 268435456.0;  // 1.0 at the processing level

// Rounds to the nearest step. The argument must stay below 8 in magnitude, since 8 times 2^28 is
// 2^31 and no longer fits.
int32_t q28(double v)
{
    return static_cast<int32_t>(std::lround(v * kOne));
}

// Covers the straight part, the curved parts beyond the knees and the clamp. The clamp is
// symmetric at 2^28 - 1, so even INT32_MIN comes out as -268435455. Between knee and clamp a
// negative input can land one lower than the mirrored positive one, because right shifts round
// downwards.
TEST(HalventSoftClip, KneesAndLimit)
{
    struct Case {
        int32_t in;
        int32_t expected;
    };
    const Case cases[] = {
        {161061274, 161061274},   // 0.6 unchanged
        {214748365, 202266118},   // 0.8 -> 0.7535
        {322122547, 248772556},   // 1.2 -> 0.92675
        {671088640, 268435455},   // 2.5 clamped
        {189783872, 189783872},   // at the first knee
        {-161061274, -161061274},
        {-214748365, -202266119},  // the mirror, with arithmetic shifts
        {-671088640, -268435455},
        {INT32_MAX, 268435455},
        {INT32_MIN, -268435455},
    };
    std::vector<int32_t> left(kN, 0), right(kN, 0);
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        left[i] = cases[i].in;
        // The right channel holds the same cases from the end backwards, so mixing up the channels
        // or depending on position would show.
        right[kN - 1 - i] = cases[i].in;
    }
    HalventSoftClip(left.data(), right.data());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) {
        EXPECT_EQ(left[i], cases[i].expected) << cases[i].in;
        EXPECT_EQ(right[kN - 1 - i], cases[i].expected) << cases[i].in;
    }
    // Ties the integer expectations above to their decimal values.
    EXPECT_NEAR(202266118 / kOne, 0.7535, 1e-4);
    EXPECT_NEAR(248772556 / kOne, 0.92675, 1e-4);
}

TEST(HalventDecorrelator, ImpulseGivesTheAllPassTaps)
{
    // The first half of the state holds past inputs and the second half past outputs, one delay
    // length each.
    int32_t state[2 * SVK_DECORRELATOR_DELAY] = {};
    std::vector<int32_t> x(kN, 0), y(kN, 0);
    x[0] = 1 << 28;
    SVKDecorrelator d{x.data(), deCorrLsFilter_reducedCoeff, state, y.data(), SVK_DECORRELATOR_DELAY, kN};
    Decorrelator(&d);
    // The recursion is y[n] = 0.7 x[n] + x[n-89] - 0.7 y[n-89]. The impulse therefore gives 0.7 at
    // once and 1 - 0.7 * 0.7 = 0.51 at sample 89.
    EXPECT_NEAR(y[0] / kOne, 0.7, 1e-7);
    EXPECT_NEAR(y[89] / kOne, 0.51, 1e-7);
    for (int n = 1; n < kN; ++n) {
        if (n != 89) {
            EXPECT_EQ(y[n], 0) << n;
        }
    }
    // The next frame continues the recursion: -0.7 * 0.51 at n = 178.
    std::vector<int32_t> silence(kN, 0), next(kN, 0);
    d.pInput = silence.data();
    d.pOutput = next.data();
    Decorrelator(&d);
    EXPECT_NEAR(next[178 - kN] / kOne, -0.7 * 0.51, 1e-7);
}

// The delay is shorter than the frame, so later samples need inputs from the same frame that an
// in-place run has already overwritten. Equal results show that those inputs are kept.
TEST(HalventDecorrelator, RunsInPlaceAndAcrossFrames)
{
    std::vector<int32_t> signal(4 * kN);
    uint32_t seed = 5;
    for (int32_t& v : signal) {
        seed = seed * 1103515245u + 12345u;
        v = static_cast<int32_t>(seed) >> 4;
    }
    int32_t s1[2 * SVK_DECORRELATOR_DELAY] = {}, s2[2 * SVK_DECORRELATOR_DELAY] = {};
    std::vector<int32_t> separate(signal.size()), inPlace = signal;
    for (int k = 0; k < 4; ++k) {
        SVKDecorrelator a{signal.data() + k * kN, deCorrRsFilter_reducedCoeff, s1, separate.data() + k * kN, 89, kN};
        Decorrelator(&a);
        SVKDecorrelator b{inPlace.data() + k * kN, deCorrRsFilter_reducedCoeff, s2, inPlace.data() + k * kN, 89, kN};
        Decorrelator(&b);
    }
    EXPECT_EQ(separate, inPlace);
    // Straight from the recursion.
    for (size_t n = 0; n < signal.size(); ++n) {
        // Before sample 89 the history is the zeroed state. After that it is read from the whole
        // signal, so frame borders play no part in the reference.
        const int64_t xd = n >= 89 ? signal[n - 89] : 0;
        const int64_t yd = n >= 89 ? separate[n - 89] : 0;
        // The factors are -0.7, 1.0 and 0.7 in Q30. The sum is formed in 64 bits and shifted once,
        // so it is rounded down a single time rather than once per term.
        const int64_t sum = -751619264LL * signal[n] + 1073741824LL * xd + 751619264LL * yd;
        ASSERT_EQ(separate[n], static_cast<int32_t>(sum >> 30)) << n;
    }
}

TEST(HalventDownMix, CentreAloneReachesBothSidesAtAQuarterOfMinus3dB)
{
    std::vector<int32_t> c(kN, q28(1.0)), zero(kN, 0), l(kN), r(kN);
    // Slot 0 is the centre; the second half of the test shows slots 1 and 3 feeding the left
    // output only.
    int32_t* ins[5] = {c.data(), zero.data(), zero.data(), zero.data(), zero.data()};
    int32_t* outs[2] = {l.data(), r.data()};
    SVKHalventDownMix(ins, outs);
    // 0.0442 is 0.70710678 / 16, the same one-sixteenth scale the front and surround inputs get
    // below.
    EXPECT_NEAR(l[0] / kOne, 0.0442, 1e-4);
    EXPECT_EQ(l, r);

    std::vector<int32_t> front(kN, q28(1.0)), surround(kN, q28(0.5));
    int32_t* ins2[5] = {zero.data(), front.data(), zero.data(), surround.data(), zero.data()};
    SVKHalventDownMix(ins2, outs);
    EXPECT_NEAR(l[7] / kOne, (1.0 + 0.70710678 * 0.5) / 16, 1e-5);
    EXPECT_EQ(r[7], 0);
}

TEST(HalventPanorvex, StereoGivesDecorrelatedSidesAndTheSum)
{
    SVKPanorvexState s;
    // The garbage fill proves that Init clears the delay histories; leftovers would disturb the
    // value at sample 89. The option is set after the fill and before Init.
    std::memset(&s, 0x5a, sizeof s);
    s.nOption = 2;
    InitSVKPanorvex(&s);
    EXPECT_EQ(s.nInitialised, 1);
    std::vector<int32_t> l(kN, 0), r(kN, 0), sl(kN), sr(kN), mid(kN);
    l[0] = q28(0.5);
    r[0] = q28(0.25);
    SVKPanorvex(l.data(), r.data(), sl.data(), sr.data(), mid.data(), &s);
    // The middle output is left plus right, 0.5 + 0.25, while the side signal is left minus right,
    // 0.25.
    EXPECT_EQ(mid[0], q28(0.75));
    // side 0.25 through +0.7 and -0.7 all-passes.
    EXPECT_NEAR(sl[0] / kOne, 0.25 * 0.7, 1e-7);
    EXPECT_NEAR(sr[0] / kOne, -0.25 * 0.7, 1e-7);
    EXPECT_NEAR(sl[89] / kOne, 0.25 * 0.51, 1e-7);
    ExitSVKPanorvex(&s);
    EXPECT_EQ(s.nInitialised, 0);
}

// With option 1 the left input is decorrelated twice and written back over both input buffers, so
// the 123 placed in the right one must vanish. The sum of 0.35 and -0.35 is exactly 0, because
// 2^27 times the Q30 factor divides without remainder. The difference, 0.7, becomes the side
// signal.
TEST(HalventPanorvex, MonoSourceIsSplitIntoTwoDecorrelations)
{
    SVKPanorvexState s{};
    s.nOption = 1;
    InitSVKPanorvex(&s);
    std::vector<int32_t> l(kN, 0), r(kN, 123), sl(kN), sr(kN), mid(kN);
    l[0] = q28(0.5);
    SVKPanorvex(l.data(), r.data(), sl.data(), sr.data(), mid.data(), &s);
    EXPECT_NEAR(l[0] / kOne, 0.35, 1e-7);   // Ls: +0.7
    EXPECT_NEAR(r[0] / kOne, -0.35, 1e-7);  // Rs: -0.7, from the same input
    EXPECT_EQ(mid[0], 0);
    EXPECT_NEAR(sl[0] / kOne, 0.7 * 0.7, 1e-7);  // side 0.7 through Ls
}

TEST(HalventPCE, OutputsFilterMinusOnePlusGainTimesInput)
{
    for (int32_t rate : {48000, 44100, 32000, 8000}) {
        SVKPCEState s{};
        // Gains are tenths in Q27, so setting 4 is about 0.4, and adding 1 << 27 below makes it
        // 1.4.
        s.nGain = (4 << 27) / 10;  // setting 4
        InitSVKPCE(&s, rate);
        // Only 48000 has its own table here; the other three rates share the 44.1 kHz one.
        EXPECT_EQ(s.desc[0].pCoefs, rate == 48000 ? PCE_Filter_48KHz : PCE_Filter_44_1KHz) << rate;
        std::vector<int32_t> a(kN, 0), b(kN, 0), wa(kN), wb(kN);
        a[0] = q28(0.25);
        b[3] = q28(-0.125);
        const std::vector<int32_t> a0 = a, b0 = b;
        SVKHalventPCE(a.data(), b.data(), wa.data(), wb.data(), &s);
        const int64_t g = s.nGain + (1 << 27);
        // At a channel's first non-zero sample the filter history is still zero, so just the
        // leading coefficient contributes. The two products are shifted down separately;
        // subtracting before the shift could change the last bit.
        EXPECT_EQ(a[0], static_cast<int32_t>((int64_t{s.desc[0].pCoefs[0]} * a0[0] >> 28) - (g * a0[0] >> 27)));
        EXPECT_EQ(b[3], static_cast<int32_t>((int64_t{s.desc[1].pCoefs[0]} * b0[3] >> 28) - (g * b0[3] >> 27)));
        EXPECT_EQ(b[0], 0);
    }
}

TEST(HalventVirtualLFE, RollOffSelectsDelayAndTables)
{
    struct Case {
        int32_t rollOff, delay;
        const int32_t* lowPass;
        const int32_t* protect;
    };
    const Case cases[] = {
        {100, 127, svkHlvLpfHG_1, svkHlvHpfHG_1}, {200, 123, svkHlvLpfHG_2, svkHlvHpfHG_15},
        {300, 82, svkHlvLpfHG_3, svkHlvHpfHG_2},  {400, 63, svkHlvLpfHG_4, svkHlvHpfHG_3},
        {250, 127, svkHlvLpfHG_1, svkHlvHpfHG_1},  // anything else is the 100 Hz set
    };
    for (const Case& c : cases) {
        SVKVLFEState s{};
        s.nRollOff = c.rollOff;
        InitSVKVirtualLFE(&s);
        EXPECT_EQ(s.nDelay, c.delay) << c.rollOff;
        EXPECT_EQ(s.desc[SVK_VLFE_LPF1].pCoefs, c.lowPass) << c.rollOff;
        // The second low-pass section takes its coefficients six words further into the same
        // table.
        EXPECT_EQ(s.desc[SVK_VLFE_LPF2].pCoefs, c.lowPass + 6) << c.rollOff;
        EXPECT_EQ(s.desc[SVK_VLFE_PROTECT_R].pCoefs, c.protect) << c.rollOff;
        EXPECT_EQ(s.nInitialised, 1);
    }
}

TEST(HalventVirtualLFE, GainZeroLeavesTheInputDelayed)
{
    SVKVLFEState s{};
    s.nRollOff = 300;  // delay 82
    s.nGain = 0;
    InitSVKVirtualLFE(&s);
    std::vector<int32_t> l(kN), r(kN), w1(kN), w2(kN);
    for (int n = 0; n < kN; ++n) {
        // Ramps with different slopes and signs make a delay that is off by one sample, or swapped
        // channels, visible at once.
        l[n] = n * 1000;
        r[n] = -n * 777;
    }
    const std::vector<int32_t> l0 = l, r0 = r;
    SVKHalventVirtualLFE(l.data(), r.data(), w1.data(), w2.data(), &s);
    for (int n = 0; n < kN; ++n) {
        ASSERT_EQ(l[n], n < 82 ? 0 : l0[n - 82]) << n;
        ASSERT_EQ(r[n], n < 82 ? 0 : r0[n - 82]) << n;
    }
    // The next frame starts with this frame's last 82 samples.
    std::vector<int32_t> l2(kN, 0), r2(kN, 0);
    SVKHalventVirtualLFE(l2.data(), r2.data(), w1.data(), w2.data(), &s);
    // With silence going in, the first 82 outputs can only come from the stored history, oldest
    // sample first, and sample 82 is already the new silence.
    EXPECT_EQ(l2[0], l0[kN - 82]);
    EXPECT_EQ(r2[81], r0[kN - 1]);
    EXPECT_EQ(l2[82], 0);
}

TEST(HalventVirtualLFE, BassIsAddedAndStaysBounded)
{
    SVKVLFEState s{};
    s.nRollOff = 100;
    // Setting 6 becomes 0.6 in Q27 and is then tripled to 1.8, which still fits in 32 bits.
    s.nGain = ((6 << 27) / 10) * 3;
    s.nSpkrProtect = 1;
    InitSVKVirtualLFE(&s);
    std::vector<int32_t> l(kN), r(kN), w1(kN), w2(kN);
    double energyIn = 0, energyOut = 0;
    int32_t peak = 0;
    for (int frame = 0; frame < 400; ++frame) {
        for (int n = 0; n < kN; ++n) {
            const double t = (frame * kN + n) / 48000.0;
            l[n] = r[n] = q28(0.2 * std::sin(2 * M_PI * 60 * t));
        }
        // The first 200 frames let the filters settle and are left out of both energies. The input
        // has to be measured before the call, because the block overwrites its buffers.
        if (frame >= 200) {
            for (int n = 0; n < kN; ++n) energyIn += std::pow(l[n] / kOne, 2);
        }
        SVKHalventVirtualLFE(l.data(), r.data(), w1.data(), w2.data(), &s);
        for (int n = 0; n < kN; ++n) {
            // The peak is tracked from the first frame, so the onset is covered as well.
            peak = std::max(peak, std::abs(l[n]));
            if (frame >= 200) energyOut += std::pow(l[n] / kOne, 2);
        }
    }
    EXPECT_GT(energyOut, energyIn * 1.2) << "a 60 Hz tone comes out louder";
    EXPECT_LT(peak, q28(2.0));
}

// The range runs from -13421772 to 13421774, about 0.05 at the processing level. The cases sit on,
// just inside and just outside each limit.
TEST(HalventSaturate, LimitsAreAsymmetricByTwo)
{
    std::vector<int32_t> in(kN, 0), out(kN);
    const int32_t values[] = {13421774, 13421775, 13421773, -13421771, -13421772, -13421773, INT32_MIN, 5};
    const int32_t expected[] = {13421774, 13421774, 13421773, -13421771, -13421772, -13421772, -13421772, 5};
    for (int i = 0; i < 8; ++i) in[i] = values[i];
    VirtualLFESaturate(in.data(), out.data());
    for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], expected[i]) << values[i];
}

TEST(HalventVectorRoutines, ScalesAndLatticeStep)
{
    const int32_t src[4] = {q28(0.5), q28(-0.5), 1, -1};
    int32_t d1[4], d2[4];
    svkVectorScale(d1, src, 0x60000000, 4);  // 0.75 in Q31
    svkVectorScale2(d2, src, 1503238528, 4);  // 0.7, halved twice
    EXPECT_EQ(d1[0], q28(0.375));
    EXPECT_EQ(d1[1], q28(-0.375));
    EXPECT_EQ(d1[2], 0);
    // The high word of the product is doubled: -1 times 0.75 rounds down to -1 and doubles to -2,
    // whereas 1 rounds down to 0.
    EXPECT_EQ(d1[3], -2);  // the lowest bit is always 0
    EXPECT_NEAR(d2[0] / kOne, 0.5 * 0.175, 1e-7);
    EXPECT_EQ(d2[3], -1);

    // b -= 8 (a g2 >> 32); a += 8 (b g1 >> 32), from the top index down.
    int32_t a[2] = {q28(0.5), q28(0.25)}, b[2] = {q28(0.1), q28(0.2)};
    // Taking the high 32 bits of a Q29 product leaves it eight times too small, hence the factor 8
    // in both steps.
    const int32_t g = 322122560;  // 0.6 in Q29
    int32_t ea[2], eb[2];
    for (int i = 1; i >= 0; --i) {
        eb[i] = b[i] - 8 * static_cast<int32_t>((int64_t{a[i]} * g) >> 32);
        // This uses the b value just updated, not the original. At index 1, b becomes 0.2 - 0.6 *
        // 0.25 = 0.05, and a becomes 0.25 + 0.6 * 0.05 = 0.28.
        ea[i] = a[i] + 8 * static_cast<int32_t>((int64_t{eb[i]} * g) >> 32);
    }
    svkReverbOpt2(a, b, g, g, 2);
    EXPECT_EQ(a[0], ea[0]);
    EXPECT_EQ(a[1], ea[1]);
    EXPECT_EQ(b[0], eb[0]);
    EXPECT_NEAR(b[1] / kOne, 0.2 - 0.6 * 0.25, 1e-6);
}

}  // namespace

// Any delay and frame length, in place or not, several frames in a row:
// the same outputs and state as the all-pass run sample by sample over
// rings of the delayed samples.
TEST(HalventDecorrelator, EveryDelayAndFrameLengthMatchesTheSampleBySampleAllPass)
{
    struct Shape {
        int32_t delay, frame;
        bool inPlace;
    };
    // The shapes cover delays shorter than, equal to and longer than the frame, a delay of one
    // sample, and an empty frame that must leave the state as it was.
    const Shape shapes[] = {{89, 128, false}, {89, 128, true}, {1, 7, true},  {5, 3, false},  {5, 5, true},
                            {7, 20, false},   {200, 64, true}, {3, 600, false}, {89, 513, true}, {16, 0, false}};
    const int32_t* coefs = deCorrLsFilter_reducedCoeff;
    uint32_t seed = 3;
    for (const Shape& sh : shapes) {
        SCOPED_TRACE(testing::Message() << "delay " << sh.delay << " frame " << sh.frame);
        std::vector<int32_t> state(2 * sh.delay), ringX(sh.delay), ringY(sh.delay);
        for (int32_t k = 0; k < sh.delay; ++k) {
            seed = seed * 1664525u + 1013904223u;
            // Starting from a non-zero history makes the very first outputs depend on both halves
            // of the state.
            state[k] = ringX[k] = static_cast<int32_t>(seed) >> 8;
            state[sh.delay + k] = ringY[k] = static_cast<int32_t>(seed * 7u) >> 8;
        }
        int32_t pos = 0;
        for (int call = 0; call < 3; ++call) {
            std::vector<int32_t> in(sh.frame), out(sh.frame), expect(sh.frame);
            for (int32_t& v : in) {
                seed = seed * 1664525u + 1013904223u;
                // The third call uses full-range samples, so the shifted sum may exceed 32 bits;
                // the reference then keeps the low 32 bits.
                v = static_cast<int32_t>(seed) >> (call == 2 ? 0 : 8);
            }
            for (int32_t n = 0; n < sh.frame; ++n) {
                const int64_t sum = static_cast<int64_t>(coefs[0]) * in[n] +
                                    static_cast<int64_t>(coefs[1]) * ringX[pos] -
                                    static_cast<int64_t>(coefs[3]) * ringY[pos];
                expect[n] = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum >> 30)));
                ringX[pos] = in[n];
                ringY[pos] = expect[n];
                pos = (pos + 1) % sh.delay;
            }
            // The expected output is complete by now, so an in-place run may overwrite the input.
            int32_t* dst = sh.inPlace ? in.data() : out.data();
            SVKDecorrelator d{in.data(), coefs, state.data(), dst, sh.delay, sh.frame};
            Decorrelator(&d);
            EXPECT_EQ(std::vector<int32_t>(dst, dst + sh.frame), expect) << "call " << call;
            for (int32_t k = 0; k < sh.delay; ++k) {
                // After a frame pos marks the oldest ring entry, so reading on from there gives
                // the oldest-first order in which the state is stored.
                ASSERT_EQ(state[k], ringX[(pos + k) % sh.delay]) << "input history " << k;
                ASSERT_EQ(state[sh.delay + k], ringY[(pos + k) % sh.delay]) << "output history " << k;
            }
        }
    }
}
