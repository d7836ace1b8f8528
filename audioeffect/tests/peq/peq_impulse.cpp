// Prints the impulse response of the equaliser for one rate and a set of
// bands: "peq_impulse RATE LENGTH TYPE Q F G [TYPE Q F G ...]" writes LENGTH
// lines of the responses to an impulse of +2^27 (left) and -2^27 (right).
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "PeqImpulse.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"

namespace {

int32_t set(void* peq, int32_t id, int32_t v)
{
    return SVKPEQ_API_SetParam(peq, id, &v);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 7 || (argc - 3) % 4 != 0) {
        std::fprintf(stderr, "usage: %s RATE LENGTH TYPE Q F G [TYPE Q F G ...]\n", argv[0]);
        return 2;
    }
    const int32_t rate = std::atoi(argv[1]);
    const int length = std::atoi(argv[2]);
    const int bands = (argc - 3) / 4;
    void* peq = nullptr;
    if (SVKPEQ_API_Create(&peq) != 0 || set(peq, SVK_PARAM_INPUT_SAMPLERATE_I32, rate) != 0 ||
        set(peq, SVK_PARAM_PEQ_BANDS_I32, bands) != 0 || set(peq, SVK_PARAM_PEQ_ENABLE_I32, 1) != 0) {
        return 1;
    }
    for (int b = 0; b < bands; ++b) {
        const int32_t ids[4] = {SVK_PARAM_PEQ_FILTER_T_I32, SVK_PARAM_PEQ_FILTER_Q_I32, SVK_PARAM_PEQ_FILTER_F_I32,
                                SVK_PARAM_PEQ_FILTER_G_I32};
        if (set(peq, SVK_PARAM_PEQ_FILTER_ACCESS_BAND_I32, b) != 0) {
            return 1;
        }
        for (int k = 0; k < 4; ++k) {
            if (set(peq, ids[k], std::atoi(argv[3 + 4 * b + k])) != 0) {
                std::fprintf(stderr, "band %d refused\n", b);
                return 1;
            }
        }
    }
    const int result = printPeqImpulseResponse(peq, length);
    SVKPEQ_API_Destroy(peq);
    return result;
}
