#include "SVKHalventSpeaker.h"

#include <cstddef>
#include <cstring>

#include "SVKHalventMath.h"
#include "SVKHalventRateTables.h"

using namespace svkhalvent;

namespace {

constexpr int kN = SVK_HALVENT_FRAME;

struct RateDelays {
    int32_t d1;
    int32_t d2[4];  // at 5, 10, 15, 20 degrees
};

// In the order of the nine rates.
const RateDelays kDelays[9] = {
    {5, {0, 1, 1, 1}},   {7, {1, 1, 2, 2}},   {8, {1, 1, 2, 2}},   {11, {1, 1, 2, 3}}, {15, {1, 2, 3, 4}},
    {16, {1, 2, 3, 4}},  {22, {1, 3, 4, 6}},  {30, {2, 4, 6, 8}},  {32, {2, 4, 7, 9}},
};

const int32_t kAngleGain[4] = {214748368, 322122560, 429496736, 536870912};  // 0.4 .. 1.0 in Q29

int angleIndex(int32_t angle)
{
    switch (angle) {
    case 5: return 0;
    case 10: return 1;
    case 15: return 2;
    default: return 3;
    }
}

void clear(int32_t* p, size_t n)
{
    std::memset(p, 0, n * sizeof(int32_t));
}

// Filters `in` delayed by `delay` samples: `line` holds `delay` samples of
// history in front of the frame.
void delayInto(int32_t* line, const int32_t* in, int32_t delay)
{
    std::memcpy(line + delay, in, kN * sizeof(int32_t));
}

void keepHistory(int32_t* line, int32_t delay)
{
    std::memmove(line, line + kN, static_cast<size_t>(delay) * sizeof(int32_t));
}

}  // namespace

extern "C" {

const int32_t CCSECoef[6] = {258678576, -517357151, 258678576, 268435456, -517002399, 249276432};

void SVKHalventSpeakerDelays(int32_t sample_rate, int32_t angle, int32_t* d1, int32_t* d2, int32_t* gain)
{
    const RateDelays& r = kDelays[SVKHalventRateIndex(sample_rate)];
    const int a = angleIndex(angle);
    *d1 = r.d1;
    // The canceller's feedback uses the previous sample's interaural
    // output, so its cross path needs at least one sample of delay; the
    // table's 0 (8000 Hz, 5 degrees) becomes 1.
    *d2 = r.d2[a] < 1 ? 1 : r.d2[a];
    *gain = kAngleGain[a];
}

void InitHalventSpeaker(SVKHalventSpeakerState* s, int32_t sample_rate)
{
    const size_t workStart = offsetof(SVKHalventSpeakerState, side);
    const size_t workEnd = offsetof(SVKHalventSpeakerState, desc);
    std::memset(reinterpret_cast<unsigned char*>(s) + workStart, 0, workEnd - workStart);
    if (s->pChannels[SVK_HLV_CH_OUT_LEFT]) {
        clear(s->pChannels[SVK_HLV_CH_OUT_LEFT], kN);
    }
    if (s->pChannels[SVK_HLV_CH_OUT_RIGHT]) {
        clear(s->pChannels[SVK_HLV_CH_OUT_RIGHT], kN);
    }
    SVKHalventSpeakerDelays(sample_rate, s->nSpeakerAngle, &s->nD1, &s->nD2, &s->nAngleGain);

    const SVKHalventSpeakerTables& t = svkHalventSpeakerTables[SVKHalventRateIndex(sample_rate)];
    const int a = angleIndex(s->nSpeakerAngle);
    struct Setup {
        int which;
        const int32_t* coefs;
        int32_t order;
    };
    const Setup setups[SVK_SPK_FILTERS] = {
        {SVK_SPK_SPATIAL, t.pSpatial, 2},     {SVK_SPK_IPSI_L, t.pIpsi, 1},
        {SVK_SPK_IPSI_R, t.pIpsi, 1},         {SVK_SPK_CONTRA_L, t.pContra, 1},
        {SVK_SPK_CONTRA_R, t.pContra, 1},     {SVK_SPK_ITF_L, t.pITF[a], 1},
        {SVK_SPK_ITF_R, t.pITF[a], 1},        {SVK_SPK_INV_IPSI_L, t.pInvIpsi[a], 1},
        {SVK_SPK_INV_IPSI_R, t.pInvIpsi[a], 1}, {SVK_SPK_HPF_L, t.pHPF, 1},
        {SVK_SPK_HPF_R, t.pHPF, 1},           {SVK_SPK_TONE_L, t.pSparkle, 2},
        {SVK_SPK_TONE_R, t.pSparkle, 2},      {SVK_SPK_CENTER_SPREAD, CCSECoef, 2},
    };
    for (const Setup& f : setups) {
        s->desc[f.which] = DirectForm2Filter{nullptr, f.coefs, s->filterState[f.which], nullptr, f.order, kN};
    }
    s->desc[SVK_SPK_ITF_L].nBlockSize = 1;
    s->desc[SVK_SPK_ITF_R].nBlockSize = 1;

    InitSVKPanorvex(&s->upmix);
    InitSVKPCE(&s->pce, sample_rate);
    InitSVKVirtualLFE(&s->vlfe);
    s->nMarker = SVK_HALVENT_SPEAKER_MARKER;
}

void ExitHalventSpeaker(SVKHalventSpeakerState* s)
{
    s->nMarker = 0;
}

SVK_HALVENT_VECTOR void SVKHalventSpeaker(SVKHalventSpeakerState* s, int32_t sample_rate)
{
    if (s->nMarker != SVK_HALVENT_SPEAKER_MARKER) {
        InitHalventSpeaker(s, sample_rate);
    }
    SVKHalventInitPendingBlocks(&s->upmix, &s->pce, &s->vlfe, sample_rate);
    int32_t* const* ch = s->pChannels;
    DirectForm2Filter* f = s->desc;

    // 2. Input conditioning.
    if (s->upmix.nEnabled) {
        svkVectorScale(ch[SVK_HLV_CH_LEFT], ch[SVK_HLV_CH_LEFT], 1075889280, kN);  // 0.501
        svkVectorScale(ch[SVK_HLV_CH_RIGHT], ch[SVK_HLV_CH_RIGHT], 1075889280, kN);
        for (int n = 0; n < kN; ++n) {
            s->A[n] = ch[SVK_HLV_CH_LEFT][n] >> 2;
            s->B[n] = ch[SVK_HLV_CH_RIGHT][n] >> 2;
        }
        SVKPanorvex(s->A, s->B, s->SL, s->SR, s->C, &s->upmix);
    } else {
        constexpr int32_t k07 = 1503238528, k06 = 1288490240;
        svkVectorScale2(s->A, ch[SVK_HLV_CH_LEFT], k07, kN);
        svkVectorScale2(s->B, ch[SVK_HLV_CH_RIGHT], k07, kN);
        svkVectorScale2(s->SL, ch[SVK_HLV_CH_SURROUND_LEFT], k07, kN);
        svkVectorScale2(s->SR, ch[SVK_HLV_CH_SURROUND_RIGHT], k07, kN);
        svkVectorScale2(s->C, ch[SVK_HLV_CH_CENTER], k06, kN);
    }

    // 3. Side widening; 4. surrounds through the head filters, the
    // contralateral paths lagging by D1. The centre spread of step 8 needs
    // only the centre, so all these sections run side by side here.
    // With the upmix, the centre is the filtered pair's sum.
    if (s->upmix.nEnabled) {
        for (int n = 0; n < kN; ++n) {
            s->C[n] = add(s->A[n], s->B[n]);
        }
    }
    for (int n = 0; n < kN; ++n) {
        s->side[n] = sub(s->A[n], s->B[n]) >> 1;
    }
    const int32_t d1 = s->nD1;
    delayInto(s->contraInL, s->SL, d1);
    delayInto(s->contraInR, s->SR, d1);
    struct Lane {
        int which;
        int32_t* in;
        int32_t* out;
    };
    const Lane lanes[6] = {
        {SVK_SPK_IPSI_L, s->SL, s->ipsiL},           {SVK_SPK_IPSI_R, s->SR, s->ipsiR},
        {SVK_SPK_CONTRA_L, s->contraInL, s->contraL}, {SVK_SPK_CONTRA_R, s->contraInR, s->contraR},
        {SVK_SPK_SPATIAL, s->side, s->spatialSide},   {SVK_SPK_CENTER_SPREAD, s->C, s->temp},
    };
    DirectForm2Filter* sections[6];
    for (int k = 0; k < 6; ++k) {
        sections[k] = &f[lanes[k].which];
        sections[k]->pInput = lanes[k].in;
        sections[k]->pOutput = lanes[k].out;
    }
    DirectFormIIFilterLanes(sections, s->nCenterSpatial ? 6 : 5);
    keepHistory(s->contraInL, d1);
    keepHistory(s->contraInR, d1);
    for (int n = 0; n < kN; ++n) {
        s->spatialSide[n] >>= 1;
    }

    // 5. Recursive crosstalk canceller; each side's feedback is the other
    // side's interaural output of the previous sample, so the cross path
    // lags by D2 in all.
    const int32_t hist = s->nD2 - 1;
    int32_t* xl = s->crossL + hist;
    int32_t* xr = s->crossR + hist;
    // The filters' states in locals for the frame; the last output, st[1],
    // is the feedback.
    int32_t stL[2] = {s->filterState[SVK_SPK_ITF_L][0], s->filterState[SVK_SPK_ITF_L][1]};
    int32_t stR[2] = {s->filterState[SVK_SPK_ITF_R][0], s->filterState[SVK_SPK_ITF_R][1]};
    const int32_t cL[4] = {f[SVK_SPK_ITF_L].pCoefs[0], f[SVK_SPK_ITF_L].pCoefs[1], 0, f[SVK_SPK_ITF_L].pCoefs[3]};
    const int32_t cR[4] = {f[SVK_SPK_ITF_R].pCoefs[0], f[SVK_SPK_ITF_R].pCoefs[1], 0, f[SVK_SPK_ITF_R].pCoefs[3]};
    for (int n = 0; n < kN; ++n) {
        xl[n] = sub(add(s->ipsiL[n] >> 2, s->contraR[n] >> 2), stR[1]);
        xr[n] = sub(add(s->contraL[n] >> 2, s->ipsiR[n] >> 2), stL[1]);
        DirectFormIIFilter_1stStep(s->crossL[n], stL, cL);
        DirectFormIIFilter_1stStep(s->crossR[n], stR, cR);
    }
    for (int j = 0; j < 2; ++j) {
        s->filterState[SVK_SPK_ITF_L][j] = stL[j];
        s->filterState[SVK_SPK_ITF_R][j] = stR[j];
    }
    keepHistory(s->crossL, hist);
    keepHistory(s->crossR, hist);
    // 6. Inverse ipsilateral and high-pass on this frame's canceller output.
    runCascadePair(f[SVK_SPK_INV_IPSI_L], f[SVK_SPK_INV_IPSI_R], xl, xr, f[SVK_SPK_HPF_L], f[SVK_SPK_HPF_R], xl, xr,
                   xl, xr);

    // 8. Mix.
    const int32_t g = s->nAngleGain;
    if (s->nCenterSpatial) {
        constexpr int32_t k03 = 644245120, k07 = 1503238528;
        // The spread's late copy comes from the line, then from this
        // frame; a run for each, so that both vectorise.
        const auto mix = [&](int from, int to, const int32_t* line, int lag) {
            for (int n = from; n < to; ++n) {
                const int32_t base = sub(s->C[n], scale(s->temp[n], k03, 31));
                const int32_t spread = scale(line[n - lag], k07, 31);
                const int32_t sl = add(base, spread);
                const int32_t sr = sub(base, spread);
                s->mixL[n] = add(add(add(s->A[n] >> 2, sl >> 2), s->spatialSide[n] >> 1), scale(xl[n], g, 29));
                s->mixR[n] = add(sub(add(s->B[n] >> 2, sr >> 2), s->spatialSide[n] >> 1), scale(xr[n], g, 29));
            }
        };
        mix(0, SVK_CENTER_SPREAD_DELAY, s->centreLine, 0);
        mix(SVK_CENTER_SPREAD_DELAY, kN, s->temp, SVK_CENTER_SPREAD_DELAY);
        std::memcpy(s->centreLine, s->temp + kN - SVK_CENTER_SPREAD_DELAY, SVK_CENTER_SPREAD_DELAY * sizeof(int32_t));
    } else {
        for (int n = 0; n < kN; ++n) {
            const int32_t c = s->C[n] >> 2;
            s->mixL[n] = add(add(add(s->A[n] >> 2, c), s->spatialSide[n] >> 1), scale(xl[n], g, 29));
            s->mixR[n] = add(sub(add(s->B[n] >> 2, c), s->spatialSide[n] >> 1), scale(xr[n], g, 29));
        }
    }

    // 9. Tone; 10. output gain (0.4 or 0.75 with the upmix, else 0.707);
    // 11. enhancement. With the PCE on, its filters run on the tone
    // filters' scaled outputs in one cascade.
    const bool upmix = s->upmix.nEnabled != 0;
    const int32_t gain = upmix ? (s->upmix.nOption == 1 ? 858993472 : 0x60000000) : 379567744;
    const int32_t shift = upmix ? 32 : 29, lift = upmix ? 1 : 0;
    if (s->pce.nEnabled) {
        DirectForm2Filter& toneL = f[SVK_SPK_TONE_L];
        DirectForm2Filter& toneR = f[SVK_SPK_TONE_R];
        toneL.pInput = s->mixL;
        toneL.pOutput = s->toneL;
        toneR.pInput = s->mixR;
        toneR.pOutput = s->toneR;
        s->pce.desc[0].pOutput = s->A;
        s->pce.desc[1].pOutput = s->B;
        DirectFormIIFilterCascadePairScaled(&toneL, &toneR, &s->pce.desc[0], &s->pce.desc[1], gain, shift, lift);
        SVKHalventPCEMix(s->toneL, s->toneR, s->A, s->B, &s->pce);
    } else {
        runPair(f[SVK_SPK_TONE_L], s->mixL, s->toneL, f[SVK_SPK_TONE_R], s->mixR, s->toneR);
        if (upmix) {
            svkVectorScale(s->toneL, s->toneL, gain, kN);
            svkVectorScale(s->toneR, s->toneR, gain, kN);
        } else {
            for (int n = 0; n < kN; ++n) {
                s->toneL[n] = scale(s->toneL[n], gain, shift);
                s->toneR[n] = scale(s->toneR[n], gain, shift);
            }
        }
    }
    if (s->vlfe.nEnabled) {
        SVKHalventVirtualLFE(s->toneL, s->toneR, s->A, s->B, &s->vlfe);
    }

    // 12. Out, doubled.
    for (int n = 0; n < kN; ++n) {
        ch[SVK_HLV_CH_OUT_LEFT][n] = twice(s->toneL[n]);
        ch[SVK_HLV_CH_OUT_RIGHT][n] = twice(s->toneR[n]);
    }
    ++s->nFrameCount;
}

}  // extern "C"
