#include "DirectForm2Filter.h"

#include <cassert>
#include <algorithm>

#include "SVKBiquadLanes.h"

namespace {

constexpr int kCoefShift = 28;

inline int64_t mul(int32_t a, int32_t b)
{
    return static_cast<int64_t>(a) * static_cast<int64_t>(b);
}

// The multiply-accumulate unit wraps its 64-bit accumulator; unsigned
// arithmetic gives the same bits without undefined behaviour.
inline uint64_t acc(uint64_t sum, int64_t product)
{
    return sum + static_cast<uint64_t>(product);
}

inline int32_t narrowShift(uint64_t sum, int shift)
{
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(static_cast<int64_t>(sum) >> shift)));
}

// High word of the signed 64-bit product.
inline uint32_t mulHigh(int32_t a, int32_t b)
{
    return static_cast<uint32_t>(static_cast<uint64_t>(mul(a, b) >> 32));
}

// The coefficients of an order-N section, widened once for the block.
template <int N>
struct Coefs {
    int64_t b[N + 1];
    int64_t a[N + 1];

    explicit Coefs(const int32_t* c)
    {
        for (int j = 0; j <= N; ++j) {
            b[j] = c[j];
            a[j] = c[N + 1 + j];
        }
    }
};

// One channel's recursion of the order-N kernel. The 64-bit sum wraps, so
// its terms may be added in any order with the same bits. Everything that
// does not wait on the last output (the "partial" sum) is formed one sample
// ahead, so that only a multiply, a subtraction and the shift lie on the
// path from one output to the next; the partial sum is carried from one
// step to the next, so the compiler cannot fold the two back together.
template <int N>
struct Section {
    int64_t x[N];
    int64_t y[N];
    uint64_t rounding;
    uint64_t part = 0;

    Section(const int32_t* st, uint64_t round) : rounding(round)
    {
        for (int j = 0; j < N; ++j) {
            x[j] = st[j];
            y[j] = st[N + j];
        }
    }
    void save(int32_t* st) const
    {
        for (int j = 0; j < N; ++j) {
            st[j] = static_cast<int32_t>(x[j]);
            st[N + j] = static_cast<int32_t>(y[j]);
        }
    }
    // The terms of the output for input xn that are known before the
    // previous output is. The factors are 32-bit values, so no product
    // overflows.
    void prepare(const Coefs<N>& c, int32_t xn)
    {
        uint64_t sum = acc(rounding, c.b[0] * xn);
        for (int j = 0; j < N; ++j) {
            sum = acc(sum, c.b[j + 1] * x[j]);
        }
        for (int j = N - 1; j > 0; --j) {
            sum = acc(sum, -(c.a[j + 1] * y[j]));
        }
        part = sum;
    }
    // The output for xn, whose partial sum was prepared.
    int32_t finish(const Coefs<N>& c, int32_t xn)
    {
        const int32_t yn = narrowShift(acc(part, -(c.a[1] * y[0])), kCoefShift);
        for (int j = N - 1; j > 0; --j) {
            x[j] = x[j - 1];
            y[j] = y[j - 1];
        }
        x[0] = xn;
        y[0] = yn;
        return yn;
    }
};

// Order-N kernel with one shift of the whole sum; `rounding` is added
// before the shift. The state lives in locals for the block and is written
// back in the layout x1..xN, y1..yN.
template <int N>
void directForm(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n, uint64_t rounding)
{
    assert(n >= 0 && (n == 0 || (out != nullptr && in != nullptr)) && state != nullptr && coefs != nullptr);
    if (n <= 0) {
        return;
    }
    const Coefs<N> c(coefs);
    Section<N> s(state, rounding);
    s.prepare(c, in[0]);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t xn = in[i];
        const int32_t next = in[i + 1];
        const int32_t yn = s.finish(c, xn);
        s.prepare(c, next);
        out[i] = yn;
    }
    out[n - 1] = s.finish(c, in[n - 1]);
    s.save(state);
}

// Two channels in one loop: neither recursion waits on the other, so the
// processor works on both chains at once. With `Shared`, both channels use
// the left's coefficients, held once.
template <int N, bool Shared>
void pairLoop(const DirectForm2Filter& l, const DirectForm2Filter& r)
{
    const int32_t n = l.nBlockSize;
    if (n <= 0) {
        return;
    }
    const Coefs<N> cl(l.pCoefs);
    const Coefs<N> crOwn(Shared ? l.pCoefs : r.pCoefs);
    const Coefs<N>& cr = Shared ? cl : crOwn;
    Section<N> sl(l.pState, 0);
    Section<N> sr(r.pState, 0);
    const int32_t* inL = l.pInput;
    const int32_t* inR = r.pInput;
    int32_t* outL = l.pOutput;
    int32_t* outR = r.pOutput;
    sl.prepare(cl, inL[0]);
    sr.prepare(cr, inR[0]);
    for (int32_t i = 0; i + 1 < n; ++i) {
        const int32_t xl = inL[i];
        const int32_t xr = inR[i];
        const int32_t nextL = inL[i + 1];
        const int32_t nextR = inR[i + 1];
        const int32_t yl = sl.finish(cl, xl);
        const int32_t yr = sr.finish(cr, xr);
        sl.prepare(cl, nextL);
        sr.prepare(cr, nextR);
        outL[i] = yl;
        outR[i] = yr;
    }
    const int32_t xl = inL[n - 1];
    const int32_t xr = inR[n - 1];
    outL[n - 1] = sl.finish(cl, xl);
    outR[n - 1] = sr.finish(cr, xr);
    sl.save(l.pState);
    sr.save(r.pState);
}

template <int N>
void directFormPair(const DirectForm2Filter& l, const DirectForm2Filter& r)
{
    // Second-order pairs take the split kernel, whose input terms run in
    // vector registers ahead of the recursions.
    if (N == 2 && SVKBiquadLanesOverlap()) {
        const SVKBiquadLane lanes[2] = {{l.pCoefs, l.pState}, {r.pCoefs, r.pState}};
        SVKBiquadPair(l.pInput, r.pInput, l.pOutput, r.pOutput, l.nBlockSize, lanes, N + 2, 0);
        return;
    }
    // The usual case is one filter design on both sides.
    if (l.pCoefs == r.pCoefs) {
        pairLoop<N, true>(l, r);
    } else {
        pairLoop<N, false>(l, r);
    }
}

// Q31 / Q30 variants: each product's high word, the 32-bit sum scaled by
// 2^scaleShift.
template <int N>
void directFormHigh(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n, int scaleShift)
{
    const int32_t* b = coefs;
    const int32_t* a = coefs + N + 1;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t xn = in[i];
        uint32_t sum = mulHigh(b[0], xn);
        for (int j = 0; j < N; ++j) {
            sum += mulHigh(b[j + 1], state[j]);
            sum -= mulHigh(a[j + 1], state[N + j]);
        }
        const int32_t yn = static_cast<int32_t>(sum << scaleShift);
        for (int j = N - 1; j > 0; --j) {
            state[j] = state[j - 1];
            state[N + j] = state[N + j - 1];
        }
        state[0] = xn;
        state[N] = yn;
        out[i] = yn;
    }
}

// A descriptor of order 1 or 2 as a lane: coefficients as b0 b1 b2 a1 a2
// (order 1 with b2 = a2 = 0, products that add nothing to the sum) and the
// state as x1 x2 y1 y2, written back in the descriptor's layout.
struct LaneCopy {
    int32_t coefs[5];
    int32_t state[4];
    DirectForm2Filter* f;

    LaneCopy() : coefs{}, state{}, f(nullptr) {}
    explicit LaneCopy(DirectForm2Filter* d) : f(d)
    {
        const int32_t* c = d->pCoefs;
        const int32_t* st = d->pState;
        if (d->nOrder == 2) {
            const int32_t words[5] = {c[0], c[1], c[2], c[4], c[5]};
            const int32_t held[4] = {st[0], st[1], st[2], st[3]};
            std::copy(words, words + 5, coefs);
            std::copy(held, held + 4, state);
        } else {
            const int32_t words[5] = {c[0], c[1], 0, c[3], 0};
            const int32_t held[4] = {st[0], 0, st[1], 0};
            std::copy(words, words + 5, coefs);
            std::copy(held, held + 4, state);
        }
    }
    SVKBiquadLane lane() { return {coefs, state}; }
    void save() const
    {
        if (f->nOrder == 2) {
            std::copy(state, state + 4, f->pState);
        } else {
            f->pState[0] = state[0];
            f->pState[1] = state[2];
        }
    }
};

// Descriptors that the lanes can take side by side.
bool laneable(DirectForm2Filter* const* f, int32_t count)
{
    if (!SVKBiquadLanesOverlap()) {
        return false;
    }
    for (int32_t k = 0; k < count; ++k) {
        if ((f[k]->nOrder != 1 && f[k]->nOrder != 2) || f[k]->nBlockSize != f[0]->nBlockSize) {
            return false;
        }
    }
    return true;
}

// Two pairs in a row: through the lanes where they take the four, else
// pair after pair with `between` on the first pair's outputs.
template <typename Between, typename Lanes>
void cascadePairs(DirectForm2Filter* const f[4], Between between, Lanes lanes)
{
    if (!laneable(f, 4)) {
        DirectFormIIFilterPair(f[0], f[1]);
        between();
        f[2]->pInput = f[0]->pOutput;
        f[3]->pInput = f[1]->pOutput;
        DirectFormIIFilterPair(f[2], f[3]);
        return;
    }
    LaneCopy c[4] = {LaneCopy(f[0]), LaneCopy(f[1]), LaneCopy(f[2]), LaneCopy(f[3])};
    const SVKBiquadLane view[4] = {c[0].lane(), c[1].lane(), c[2].lane(), c[3].lane()};
    lanes(view);
    for (const LaneCopy& l : c) {
        l.save();
    }
}

}  // namespace

extern "C" {

void InitDirectForm2Filter(DirectForm2Filter*) {}
void ExitDirectForm2Filter(DirectForm2Filter*) {}
void InitDirectForm2Filter1stOrder(DirectForm2Filter*) {}
void ExitDirectForm2Filter1stOrder(DirectForm2Filter*) {}

void DirectFormIIFilter_1st(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n)
{
    directForm<1>(out, in, state, coefs, n, 0);
}

void DirectFormIIFilter_2nd(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n)
{
    directForm<2>(out, in, state, coefs, n, 0);
}

void DirectFormIIFilter_3rd(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs, int32_t n)
{
    directForm<3>(out, in, state, coefs, n, 0);
}

void DirectFormIIFilter_2ndOrderHighPrecn(int32_t* out, const int32_t* in, int32_t* state, const int32_t* coefs,
                                          int32_t n)
{
    directForm<2>(out, in, state, coefs, n, uint64_t{1} << (kCoefShift - 1));
}

void DirectFormIIFilter(DirectForm2Filter* f)
{
    switch (f->nOrder) {
    case 1:
        DirectFormIIFilter_1st(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize);
        break;
    case 2:
        DirectFormIIFilter_2nd(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize);
        break;
    case 3:
        DirectFormIIFilter_3rd(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize);
        break;
    default:
        DirectFormIIFilterGeneric(f);
        break;
    }
}

void DirectFormIIFilterPair(DirectForm2Filter* left, DirectForm2Filter* right)
{
    if (left->nOrder != right->nOrder || left->nBlockSize != right->nBlockSize) {
        DirectFormIIFilter(left);
        DirectFormIIFilter(right);
        return;
    }
    switch (left->nOrder) {
    case 1:
        directFormPair<1>(*left, *right);
        break;
    case 2:
        directFormPair<2>(*left, *right);
        break;
    case 3:
        directFormPair<3>(*left, *right);
        break;
    default:
        DirectFormIIFilterGeneric(left);
        DirectFormIIFilterGeneric(right);
        break;
    }
}

void DirectFormIIFilterCascadePair(DirectForm2Filter* left1, DirectForm2Filter* right1, DirectForm2Filter* left2,
                                   DirectForm2Filter* right2)
{
    DirectForm2Filter* const f[4] = {left1, right1, left2, right2};
    cascadePairs(
        f, [] {},
        [&](const SVKBiquadLane* lanes) {
            SVKBiquadCascadeStereo(left1->pInput, right1->pInput, left2->pOutput, right2->pOutput,
                                   left1->nBlockSize, lanes, 3, 0);
        });
}

void DirectFormIIFilterCascadePairScaled(DirectForm2Filter* left1, DirectForm2Filter* right1, DirectForm2Filter* left2,
                                         DirectForm2Filter* right2, int32_t gain, int32_t shift, int32_t lift)
{
    DirectForm2Filter* const f[4] = {left1, right1, left2, right2};
    cascadePairs(
        f,
        [&] {
            for (DirectForm2Filter* d : {left1, right1}) {
                for (int32_t i = 0; i < d->nBlockSize; ++i) {
                    const uint64_t v = static_cast<uint64_t>(mul(d->pOutput[i], gain) >> shift);
                    d->pOutput[i] = static_cast<int32_t>(static_cast<uint32_t>(v) << lift);
                }
            }
        },
        [&](const SVKBiquadLane* lanes) {
            SVKBiquadCascadeStereoScaled(left1->pInput, right1->pInput, left1->pOutput, right1->pOutput,
                                         left2->pOutput, right2->pOutput, left1->nBlockSize, lanes, 3, 0, gain,
                                         shift, lift);
        });
}

void DirectFormIIFilterQuad(DirectForm2Filter* const f[4])
{
    DirectFormIIFilterLanes(f, 4);
}

void DirectFormIIFilterLanes(DirectForm2Filter* const f[], int32_t count)
{
    if (count <= 0 || count > 8) {
        return;
    }
    if (!laneable(f, count)) {
        int32_t k = 0;
        for (; k + 1 < count; k += 2) {
            DirectFormIIFilterPair(f[k], f[k + 1]);
        }
        if (k < count) {
            DirectFormIIFilter(f[k]);
        }
        return;
    }
    LaneCopy c[8];
    SVKBiquadLane lanes[8];
    const int32_t* in[8];
    int32_t* out[8];
    for (int32_t k = 0; k < count; ++k) {
        c[k] = LaneCopy(f[k]);
        lanes[k] = c[k].lane();
        in[k] = f[k]->pInput;
        out[k] = f[k]->pOutput;
    }
    SVKBiquadLanes(in, out, count, f[0]->nBlockSize, lanes, 3, 0);
    for (int32_t k = 0; k < count; ++k) {
        c[k].save();
    }
}

void DirectFormIISecondOrderFilter_HighPrecisionCascade(DirectForm2Filter* first, DirectForm2Filter* second)
{
    if (!SVKBiquadLanesOverlap() || first->nBlockSize != second->nBlockSize) {
        DirectFormIISecondOrderFilter_HighPrecision(first);
        second->pInput = first->pOutput;
        DirectFormIISecondOrderFilter_HighPrecision(second);
        return;
    }
    const SVKBiquadLane lanes[2] = {{first->pCoefs, first->pState}, {second->pCoefs, second->pState}};
    SVKBiquadCascadeMono(first->pInput, second->pOutput, first->nBlockSize, lanes, 4, uint64_t{1} << (kCoefShift - 1));
}

void DirectFormIIFilterChain(DirectForm2Filter* const f[], const int32_t highPrecision[], int32_t count)
{
    if (count <= 0 || count > 4) {
        return;
    }
    bool lanes = laneable(f, count);
    for (int32_t k = 0; k < count; ++k) {
        lanes = lanes && (!highPrecision[k] || f[k]->nOrder == 2);
    }
    if (!lanes) {
        for (int32_t k = 0; k < count; ++k) {
            if (k > 0) {
                f[k]->pInput = f[k - 1]->pOutput;
            }
            if (highPrecision[k]) {
                DirectFormIISecondOrderFilter_HighPrecision(f[k]);
            } else {
                DirectFormIIFilter(f[k]);
            }
        }
        return;
    }
    LaneCopy c[4];
    SVKBiquadLane chain[4];
    uint64_t rounding[4];
    for (int32_t k = 0; k < count; ++k) {
        c[k] = LaneCopy(f[k]);
        chain[k] = c[k].lane();
        rounding[k] = highPrecision[k] ? uint64_t{1} << (kCoefShift - 1) : 0;
    }
    SVKBiquadChainMono(f[0]->pInput, f[count - 1]->pOutput, f[0]->nBlockSize, chain, count, 3, rounding);
    for (int32_t k = 0; k < count; ++k) {
        c[k].save();
    }
}

// Per-term truncation. The input history is taken into the state sample by
// sample, so the filter also runs in place.
void DirectFormIIFilterGeneric(DirectForm2Filter* f)
{
    const int32_t order = f->nOrder;
    if (order < 0) {
        return;
    }
    const int32_t* b = f->pCoefs;
    const int32_t* a = f->pCoefs + order + 1;
    int32_t* xs = f->pState;
    int32_t* ys = f->pState + order;
    for (int32_t i = 0; i < f->nBlockSize; ++i) {
        const int32_t xn = f->pInput[i];
        uint32_t y = static_cast<uint32_t>(mul(b[0], xn) >> kCoefShift);
        for (int32_t j = 0; j < order; ++j) {
            y += static_cast<uint32_t>(mul(b[j + 1], xs[j]) >> kCoefShift);
            y -= static_cast<uint32_t>(mul(a[j + 1], ys[j]) >> kCoefShift);
        }
        for (int32_t j = order - 1; j > 0; --j) {
            xs[j] = xs[j - 1];
            ys[j] = ys[j - 1];
        }
        if (order > 0) {
            xs[0] = xn;
            ys[0] = static_cast<int32_t>(y);
        }
        f->pOutput[i] = static_cast<int32_t>(y);
    }
}

void DirectFormIISecondOrderFilter_HighPrecision(DirectForm2Filter* f)
{
    DirectFormIIFilter_2ndOrderHighPrecn(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize);
}

void DirectFormIIFirstOrderFilter(DirectForm2Filter* f)
{
    directFormHigh<1>(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize, 1);
}

void DirectFormIISecondOrderFilter(DirectForm2Filter* f)
{
    directFormHigh<2>(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize, 2);
}

void DirectFormIIThirdOrderFilter(DirectForm2Filter* f)
{
    directFormHigh<3>(f->pOutput, f->pInput, f->pState, f->pCoefs, f->nBlockSize, 2);
}

void DirectFormIISecondOrderFilter_DoublePrecision(DirectForm2Filter* f)
{
    constexpr uint64_t kFractionMask = (uint64_t{1} << kCoefShift) - 1;
    const int32_t* c = f->pCoefs;
    int32_t* s = f->pState;
    for (int32_t i = 0; i < f->nBlockSize; ++i) {
        const int32_t xn = f->pInput[i];
        uint64_t sum = static_cast<uint64_t>(mul(c[0], xn));
        sum = acc(sum, mul(c[1], s[0]));
        sum = acc(sum, mul(c[2], s[1]));
        sum = acc(sum, -mul(c[4], s[2]));
        sum = acc(sum, -mul(c[5], s[3]));
        sum = acc(sum, -(mul(c[4], s[4]) >> kCoefShift));
        sum = acc(sum, -(mul(c[5], s[5]) >> kCoefShift));
        const int32_t yn = narrowShift(sum, kCoefShift);
        s[1] = s[0];
        s[0] = xn;
        s[3] = s[2];
        s[2] = yn;
        s[5] = s[4];
        s[4] = static_cast<int32_t>(sum & kFractionMask);
        f->pOutput[i] = yn;
    }
}

}  // extern "C"
