/*
 * Holds the multi-lane biquad kernels to bit equality with simpler runs of the same arithmetic.
 * Equal sets of lanes are built from a seeded generator; the kernel under test advances one set,
 * single sections run one after another advance a copy, and then outputs and states are compared.
 * State carries from call to call and from kernel to kernel inside a test, so both sides must
 * visit the same sections in the same order. The saturating section is itself checked first,
 * against a sum written out here. A table of shapes varies block length, coefficient layout,
 * rounding, value range and in-place use.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <vector>

#include "SVKBiquadLanes.h"

namespace {

struct Rng {
    uint32_t s;
    // The multiply and add wrap modulo 2^32, so the seed fixes the whole sequence. The right shift
    // is arithmetic and sets the range: shift 8 leaves -2^23 to 2^23 - 1, a 24-bit sample, and
    // shift 3 leaves -2^28 to 2^28 - 1, which in Q28 is -1 up to just under 1.
    int32_t next(int shift) { s = s * 1664525u + 1013904223u; return static_cast<int32_t>(s) >> shift; }
};

// Random sections: full-range words (the sum wraps), and the library's
// kind (Q28 near unity, 24-bit samples).
struct Lane {
    // coefs holds the three input weights at 0 to 2 and the two feedback weights at aOffset and
    // aOffset + 1; with aOffset 4, word 3 is filled but takes no part in the sum. state holds the
    // last two inputs, newest first, then the last two outputs, newest first.
    std::vector<int32_t> coefs, state;
    Lane(Rng& r, int aOffset, bool wild) : coefs(aOffset + 2), state(4)
    {
        for (int32_t& c : coefs) {
            c = r.next(wild ? 0 : 3);
        }
        for (int32_t& s : state) {
            s = r.next(wild ? 0 : 8);
        }
    }
    // Borrows pointers into the two vectors, so a kernel updates this lane's state directly.
    // Copying a Lane gives separate storage, which lets a reference set start out equal and then
    // run on its own.
    SVKBiquadLane view() { return {coefs.data(), state.data()}; }
};

std::vector<int32_t> samples(Rng& r, int n, bool wild)
{
    std::vector<int32_t> v(n);
    for (int32_t& x : v) {
        x = r.next(wild ? 0 : 8);
    }
    return v;
}

// rounding is added to the sum before the shift by 28: 2^27 is half an output unit, while 0 leaves
// plain truncation towards minus infinity. inPlace hands a kernel the same buffer as input and
// output, so a kernel that stores a sample before it has finished reading it would show up.
struct Shape {
    int32_t n;
    int32_t aOffset;
    uint64_t rounding;
    bool wild;
    bool inPlace;
};

// The lengths include an empty block, blocks of one to three samples, and neighbours such as 12,
// 13, 14 and 255, 256, so that the start and the tail of a kernel's loop are covered as well as
// its body.
const Shape kShapes[] = {
    {1, 3, 0, false, false},    {2, 3, 0, false, true},        {128, 3, 1u << 27, false, true},
    {256, 3, 0, true, false},   {255, 4, 0, false, true},      {600, 4, 0, true, true},
    {3, 4, 1u << 27, true, false}, {0, 3, 0, false, false}, {12, 3, 0, false, true},
    {13, 3, 0, true, false},    {14, 4, 1u << 27, false, true},
};

// The saturating section against the sum worked out here: the wrapping
// 64-bit sum shifted arithmetically, held to the int32 range.
int32_t saturatedStep(const Lane& lane, int aOffset, uint64_t rounding, int32_t x, int32_t s[4])
{
    const auto* c = lane.coefs.data();
    // Each product of two 32-bit words fits in 64 signed bits, but the sum of five may not. Adding
    // as unsigned makes the wrap well defined; signed addition would be undefined on overflow.
    const uint64_t acc = rounding + static_cast<uint64_t>(int64_t{c[0]} * x) +
                         static_cast<uint64_t>(int64_t{c[1]} * s[0]) + static_cast<uint64_t>(int64_t{c[2]} * s[1]) -
                         static_cast<uint64_t>(int64_t{c[aOffset + 1]} * s[3]) -
                         static_cast<uint64_t>(int64_t{c[aOffset]} * s[2]);
    const int64_t v = static_cast<int64_t>(acc) >> 28;
    // Two factors of INT32_MIN give 2^62, which shifts down to 2^34 and is held to INT32_MAX.
    const int32_t y = v > INT32_MAX ? INT32_MAX : (v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v));
    // Each older word is moved before the newer one overwrites it. The output goes into the state
    // after clamping, so the feedback of later samples works on the held value and not on the raw
    // sum.
    s[1] = s[0];
    s[0] = x;
    s[3] = s[2];
    s[2] = y;
    return y;
}

// The saturating kernels (the equaliser's) against the saturating section,
// which is checked against the sum worked out here; full-range words make
// most outputs saturate.
TEST(BiquadLanes, SaturatingKernelsHoldTheirOutputsToTheWord)
{
    Rng r{7};
    for (const Shape& sh : kShapes) {
        SCOPED_TRACE(testing::Message() << "n " << sh.n << " aOffset " << sh.aOffset << " wild " << sh.wild);
        std::vector<Lane> lanes;
        for (int k = 0; k < 8; ++k) {
            lanes.emplace_back(r, sh.aOffset, sh.wild);
        }
        // Four equal starting points: lanes goes through the stereo kernels, ref through single
        // sections, solo through one section on its own and mine through the sum written out
        // above. Each then keeps its own state across the three calls.
        std::vector<Lane> ref = lanes, solo = lanes, mine = lanes;
        for (int call = 0; call < 3; ++call) {
            const std::vector<int32_t> inL = samples(r, sh.n, sh.wild), inR = samples(r, sh.n, sh.wild);
            // The section itself, lane 0 on the left input.
            std::vector<int32_t> e(sh.n), want(sh.n);
            SVKBiquadSectionSat(inL.data(), e.data(), sh.n, solo[0].view(), sh.aOffset, sh.rounding);
            for (int i = 0; i < sh.n; ++i) {
                want[i] = saturatedStep(mine[0], sh.aOffset, sh.rounding, inL[i], mine[0].state.data());
            }
            // Compared before the multi-lane kernels run, because they take this section as their
            // reference. A mismatch here ends the test, as later comparisons would mean little.
            ASSERT_EQ(e, want);
            ASSERT_EQ(solo[0].state, mine[0].state);
            // Two, four and one section in a row on each of two channels.
            for (int sections : {1, 2, 4}) {
                std::vector<int32_t> eL = inL, eR = inR, l = inL, rr = inR, oL(sh.n), oR(sh.n);
                int32_t* outL = sh.inPlace ? l.data() : oL.data();
                int32_t* outR = sh.inPlace ? rr.data() : oR.data();
                for (int k = 0; k < sections; ++k) {
                    // Lanes interleave the channels: section k is lane 2k on the left and 2k + 1
                    // on the right. With two sections the left channel goes through lanes 0 and 2,
                    // the right through 1 and 3.
                    SVKBiquadSectionSat(eL.data(), eL.data(), sh.n, ref[2 * k].view(), sh.aOffset, sh.rounding);
                    SVKBiquadSectionSat(eR.data(), eR.data(), sh.n, ref[2 * k + 1].view(), sh.aOffset, sh.rounding);
                }
                SVKBiquadLane views[8];
                for (int k = 0; k < 8; ++k) {
                    views[k] = lanes[k].view();
                }
                if (sections == 1) {
                    SVKBiquadPairSat(l.data(), rr.data(), outL, outR, sh.n, views, sh.aOffset, sh.rounding);
                } else if (sections == 2) {
                    SVKBiquadCascadeStereoSat(l.data(), rr.data(), outL, outR, sh.n, views, sh.aOffset, sh.rounding);
                } else {
                    SVKBiquadCascadeStereo4Sat(l.data(), rr.data(), outL, outR, sh.n, views, sh.aOffset,
                                               sh.rounding);
                }
                EXPECT_EQ(std::vector<int32_t>(outL, outL + sh.n), eL) << sections;
                EXPECT_EQ(std::vector<int32_t>(outR, outR + sh.n), eR) << sections;
                // Covers the lanes this round's kernel was meant to advance: two for the pair,
                // four for two sections and all eight for four sections.
                for (int k = 0; k < 2 * sections; ++k) {
                    EXPECT_EQ(lanes[k].state, ref[k].state) << sections << " lane " << k;
                }
            }
        }
    }
}

// Each lane kernel against the plain section run on its own, over several
// calls so that the state carries.
TEST(BiquadLanes, EveryLaneKernelGivesThePlainSectionsBits)
{
    Rng r{99};
    for (const Shape& sh : kShapes) {
        SCOPED_TRACE(testing::Message() << "n " << sh.n << " aOffset " << sh.aOffset << " wild " << sh.wild);
        std::vector<Lane> lanes;
        for (int k = 0; k < 8; ++k) {
            lanes.emplace_back(r, sh.aOffset, sh.wild);
        }
        // Copied after all lanes are drawn, so both sets begin with the same coefficients and the
        // same random history.
        std::vector<Lane> ref = lanes;
        for (int call = 0; call < 3; ++call) {
            const std::vector<int32_t> inL = samples(r, sh.n, sh.wild), inR = samples(r, sh.n, sh.wild);
            std::vector<int32_t> eL(sh.n), eR(sh.n), l = inL, rr = inR, oL(sh.n), oR(sh.n);
            int32_t* outL = sh.inPlace ? l.data() : oL.data();
            int32_t* outR = sh.inPlace ? rr.data() : oR.data();

            // cascade on two channels
            SVKBiquadSection(inL.data(), eL.data(), sh.n, ref[0].view(), sh.aOffset, sh.rounding);
            // The second section runs over the first one's output in its own buffer. Lanes 0 and 2
            // form the left cascade, 1 and 3 the right one, the order in which the four views are
            // passed.
            SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[2].view(), sh.aOffset, sh.rounding);
            SVKBiquadSection(inR.data(), eR.data(), sh.n, ref[1].view(), sh.aOffset, sh.rounding);
            SVKBiquadSection(eR.data(), eR.data(), sh.n, ref[3].view(), sh.aOffset, sh.rounding);
            const SVKBiquadLane four[4] = {lanes[0].view(), lanes[1].view(), lanes[2].view(), lanes[3].view()};
            SVKBiquadCascadeStereo(l.data(), rr.data(), outL, outR, sh.n, four, sh.aOffset, sh.rounding);
            EXPECT_EQ(std::vector<int32_t>(outL, outL + sh.n), eL);
            EXPECT_EQ(std::vector<int32_t>(outR, outR + sh.n), eR);

            // cascade on two channels with a gain between, on the outputs
            {
                // Call 1 draws a full 32-bit gain, the others a gain of half that range. The calls
                // pair shift and lift as 29 and 0, 30 and 1, 31 and 0.
                const int32_t gain = r.next(call == 1 ? 0 : 1), shift = 29 + call, lift = call % 2;
                std::vector<int32_t> sL = eL, sR = eR, midL(sh.n), midR(sh.n), wL(sh.n), wR(sh.n);
                SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[4].view(), sh.aOffset, sh.rounding);
                SVKBiquadSection(eR.data(), eR.data(), sh.n, ref[5].view(), sh.aOffset, sh.rounding);
                for (std::vector<int32_t>* e : {&eL, &eR}) {
                    for (int32_t& v : *e) {
                        // The lift comes after the truncating shift, so the low bit it opens stays
                        // zero: with v 3, gain 2^29, shift 30 and lift 1 the shift gives 1 and the
                        // result is 2, not 3. Going through uint32_t keeps the low 32 bits when
                        // the scaled value is too large.
                        v = static_cast<int32_t>(static_cast<uint32_t>((static_cast<int64_t>(v) * gain) >> shift)
                                                 << lift);
                    }
                }
                // Kept before the last two sections overwrite eL and eR, since the kernel also
                // hands out the signal as it stands right after the gain.
                const std::vector<int32_t> scaledL = eL, scaledR = eR;
                SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[6].view(), sh.aOffset, sh.rounding);
                SVKBiquadSection(eR.data(), eR.data(), sh.n, ref[7].view(), sh.aOffset, sh.rounding);
                const SVKBiquadLane scaled[4] = {lanes[4].view(), lanes[5].view(), lanes[6].view(), lanes[7].view()};
                int32_t* zL = sh.inPlace ? sL.data() : wL.data();
                int32_t* zR = sh.inPlace ? sR.data() : wR.data();
                SVKBiquadCascadeStereoScaled(sL.data(), sR.data(), midL.data(), midR.data(), zL, zR, sh.n, scaled,
                                             sh.aOffset, sh.rounding, gain, shift, lift);
                EXPECT_EQ(midL, scaledL);
                EXPECT_EQ(midR, scaledR);
                EXPECT_EQ(std::vector<int32_t>(zL, zL + sh.n), eL);
                EXPECT_EQ(std::vector<int32_t>(zR, zR + sh.n), eR);
            }

            // cascade on one channel, then a pair, on the outputs
            std::vector<int32_t> m = eL, mOut(sh.n);
            SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[0].view(), sh.aOffset, sh.rounding);
            SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[1].view(), sh.aOffset, sh.rounding);
            const SVKBiquadLane two[2] = {lanes[0].view(), lanes[1].view()};
            int32_t* out = sh.inPlace ? m.data() : mOut.data();
            SVKBiquadCascadeMono(m.data(), out, sh.n, two, sh.aOffset, sh.rounding);
            EXPECT_EQ(std::vector<int32_t>(out, out + sh.n), eL);

            std::vector<int32_t> pL = eL, pR = eR, pOutL(sh.n), pOutR(sh.n);
            SVKBiquadSection(eL.data(), eL.data(), sh.n, ref[2].view(), sh.aOffset, sh.rounding);
            SVKBiquadSection(eR.data(), eR.data(), sh.n, ref[3].view(), sh.aOffset, sh.rounding);
            const SVKBiquadLane pair[2] = {lanes[2].view(), lanes[3].view()};
            int32_t* qL = sh.inPlace ? pL.data() : pOutL.data();
            int32_t* qR = sh.inPlace ? pR.data() : pOutR.data();
            SVKBiquadPair(pL.data(), pR.data(), qL, qR, sh.n, pair, sh.aOffset, sh.rounding);
            EXPECT_EQ(std::vector<int32_t>(qL, qL + sh.n), eL);
            EXPECT_EQ(std::vector<int32_t>(qR, qR + sh.n), eR);
            // four sections in a row on two channels
            std::vector<int32_t> fL = inL, fR = inR, gL = inL, gR = inR, fOutL(sh.n), fOutR(sh.n);
            // Starts from the original input again. Even lanes work on the left buffer and odd
            // ones on the right, so the left channel passes lanes 0, 2, 4 and 6 in that order.
            for (int k = 0; k < 8; ++k) {
                int32_t* x = k % 2 ? gR.data() : gL.data();
                SVKBiquadSection(x, x, sh.n, ref[k].view(), sh.aOffset, sh.rounding);
            }
            SVKBiquadLane eight[8];
            for (int k = 0; k < 8; ++k) {
                eight[k] = lanes[k].view();
            }
            int32_t* hL = sh.inPlace ? fL.data() : fOutL.data();
            int32_t* hR = sh.inPlace ? fR.data() : fOutR.data();
            SVKBiquadCascadeStereo4(fL.data(), fR.data(), hL, hR, sh.n, eight, sh.aOffset, sh.rounding);
            EXPECT_EQ(std::vector<int32_t>(hL, hL + sh.n), gL);
            EXPECT_EQ(std::vector<int32_t>(hR, hR + sh.n), gR);
            // One check at the end of the call covers all the kernels above, because a state error
            // in an earlier one stays in the lane or feeds the later ones.
            for (int k = 0; k < 8; ++k) {
                EXPECT_EQ(lanes[k].state, ref[k].state) << "lane " << k;
            }
        }
    }
}

// Independent sections side by side, for every count that fills one or two
// registers in part or whole, then sections in a row on one channel,
// against the plain sections.
TEST(BiquadLanes, SideBySideSectionsGiveThePlainSectionsBits)
{
    Rng r{5};
    for (const Shape& sh : kShapes) {
        for (int count = 1; count <= 8; ++count) {
            SCOPED_TRACE(testing::Message() << "n " << sh.n << " count " << count << " wild " << sh.wild);
            std::vector<Lane> lanes, ref;
            for (int k = 0; k < count; ++k) {
                lanes.emplace_back(r, sh.aOffset, sh.wild);
            }
            ref = lanes;
            for (int call = 0; call < 2; ++call) {
                std::vector<std::vector<int32_t>> in, out, expected;
                for (int k = 0; k < count; ++k) {
                    in.push_back(samples(r, sh.n, sh.wild));
                    expected.emplace_back(sh.n);
                    // For an in-place run out starts as a copy of the input, and the kernel reads
                    // and writes that copy. in[k] itself stays as drawn for the reference here and
                    // for the chain below.
                    out.push_back(sh.inPlace ? in.back() : std::vector<int32_t>(sh.n));
                    SVKBiquadSection(in[k].data(), expected[k].data(), sh.n, ref[k].view(), sh.aOffset, sh.rounding);
                }
                const int32_t* inP[8];
                int32_t* outP[8];
                SVKBiquadLane views[8];
                // Pointers are gathered in a second loop, once the vectors have stopped growing.
                // Entries from count upwards stay unset, so the kernel must not look past count.
                for (int k = 0; k < count; ++k) {
                    outP[k] = out[k].data();
                    inP[k] = sh.inPlace ? out[k].data() : in[k].data();
                    views[k] = lanes[k].view();
                }
                SVKBiquadLanes(inP, outP, count, sh.n, views, sh.aOffset, sh.rounding);
                for (int k = 0; k < count; ++k) {
                    EXPECT_EQ(out[k], expected[k]) << "lane " << k;
                    EXPECT_EQ(lanes[k].state, ref[k].state) << "lane " << k;
                }
                // The first four (at most) in a row on one channel, each
                // with its own rounding.
                const int chain = count < 4 ? count : 4;
                uint64_t rounding[4];
                std::vector<int32_t> e = in[0], c = in[0], cOut(sh.n);
                for (int k = 0; k < chain; ++k) {
                    // The constants swap places between calls: in call 0 sections 0 and 2 round by
                    // half a unit and 1 and 3 use the shape's value, in call 1 the other way
                    // round. A kernel applying one constant to the whole chain fails wherever the
                    // shape's value is 0.
                    rounding[k] = (k + call) % 2 ? sh.rounding : uint64_t{1} << 27;
                    SVKBiquadSection(e.data(), e.data(), sh.n, ref[k].view(), sh.aOffset, rounding[k]);
                }
                int32_t* chainOut = sh.inPlace ? c.data() : cOut.data();
                // The views still point at the lanes that just ran side by side, so the chain goes
                // on from those states, as ref does.
                SVKBiquadChainMono(c.data(), chainOut, sh.n, views, chain, sh.aOffset, rounding);
                EXPECT_EQ(std::vector<int32_t>(chainOut, chainOut + sh.n), e);
                for (int k = 0; k < chain; ++k) {
                    EXPECT_EQ(lanes[k].state, ref[k].state) << "chained lane " << k;
                }
            }
        }
    }
}

}  // namespace
