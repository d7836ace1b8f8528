// Runs one piece of the loudness stage on raw little-endian int32 from
// standard input and writes raw int32 to standard output, for the numpy
// checks in check_ldp_responses.py.
//   ldp_probe fft   blocks of 128 complex values (256 words), each transformed
//   ldp_probe llc   interleaved stereo frames of 256, level-controlled at 48 kHz
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "SVKFilterBank.h"
#include "SVKLLC.h"

namespace {

bool readWords(int32_t* w, size_t n)
{
    return std::fread(w, sizeof(int32_t), n, stdin) == n;
}

void writeWords(const int32_t* w, size_t n)
{
    std::fwrite(w, sizeof(int32_t), n, stdout);
}

int runFft()
{
    int32_t block[256];
    while (readWords(block, 256)) {
        ComplexFft128_I32(block);
        writeWords(block, 256);
    }
    return 0;
}

int runLlc()
{
    static SVKLLCContext llc;
    std::memset(&llc, 0, sizeof llc);
    llc.nSampleRate = 48000;
    SVKLLCInitialize(&llc);
    SVKLLCConfigure(&llc);
    int32_t frame[512], l[256], r[256], ol[256], orr[256];
    while (readWords(frame, 512)) {
        for (int n = 0; n < 256; ++n) {
            l[n] = frame[2 * n];
            r[n] = frame[2 * n + 1];
        }
        int32_t* const in[2] = {l, r};
        int32_t* const out[2] = {ol, orr};
        SVKLLCProcess(&llc, in, out);
        for (int n = 0; n < 256; ++n) {
            frame[2 * n] = ol[n];
            frame[2 * n + 1] = orr[n];
        }
        writeWords(frame, 512);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "fft") == 0) {
        return runFft();
    }
    if (argc == 2 && std::strcmp(argv[1], "llc") == 0) {
        return runLlc();
    }
    std::fprintf(stderr, "usage: ldp_probe fft|llc < words > words\n");
    return 2;
}
