// Prints the impulse response of the loudness stage's equaliser after one
// equaliser tuning of the host entry at 44100 Hz: "tuning_peq_impulse
// speaker|1|2|3|4 LENGTH" writes LENGTH lines of the responses to +2^27
// (left) and -2^27 (right).
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "SVKHost.h"
#include "SVKLDP.h"
#include "PeqImpulse.h"
#include "SVKPEQ.h"
#include "SVKParamIds.h"
#include "SVKPipeline.h"

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s speaker|1|2|3|4 LENGTH\n", argv[0]);
        return 2;
    }
    const int length = std::atoi(argv[2]);
    void* pipeline = nullptr;
    const int32_t rate = 44100, preset = 2;
    if (length < 1 || SVKPipeline_API_Create(&pipeline) != 0 ||
        SVKPipeline_API_SetParam(pipeline, SVK_PARAM_INPUT_SAMPLERATE_I32, &rate) != 0 ||
        SVKPipeline_API_SetParam(pipeline, SVK_PARAM_PIPELINE_PRESET_I32, &preset) != 0) {
        return 1;
    }
    if (std::strcmp(argv[1], "speaker") == 0) {
        svk_SetParas_PEQ_speaker(pipeline);
    } else {
        svk_SetParas_PEQ_headphone(pipeline, std::atoi(argv[1]));
    }
    void* peq = static_cast<SVKLDPContext*>(static_cast<SVKPipelineContext*>(pipeline)->pLDP)->pEq;
    const int result = printPeqImpulseResponse(peq, length);
    SVKPipeline_API_Destroy(pipeline);
    return result;
}
