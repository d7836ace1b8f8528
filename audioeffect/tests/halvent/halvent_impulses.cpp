// Prints the impulse response of every rate table of the virtualizers, run
// through the library's own filter kernels: one line per table,
// "<name> <rate> <order> <samples...>", the impulse being 2^26.
#include <cstdio>
#include <vector>

#include "DirectForm2Filter.h"
#include "SVKHalventRateTables.h"

namespace {

// The length must stay a multiple of the block size, here 64 blocks of 128, or the last block
// would run past the buffers.
constexpr int kLength = 8192;
constexpr int kBlock = 128;

void print(const char* name, int32_t rate, const int32_t* coefs, int32_t order)
{
    // The state holds two words per order and starts at zero for each table. Carrying it from
    // block to block joins the pieces into one unbroken response.
    std::vector<int32_t> in(kLength, 0), out(kLength, 0), state(2 * order, 0);
    in[0] = 1 << 26;
    for (int at = 0; at < kLength; at += kBlock) {
        DirectForm2Filter f{in.data() + at, coefs, state.data(), out.data() + at, order, kBlock};
        DirectFormIIFilter(&f);
    }
    std::printf("%s %d %d", name, rate, order);
    for (int32_t v : out) {
        std::printf(" %d", v);
    }
    std::printf("\n");
}

}  // namespace

int main()
{
    // These labels run parallel to the pITF and pInvIpsi arrays, so index 1 prints as ITF_Angle10;
    // reordering one side alone would mislabel the output.
    const char* angles[4] = {"5", "10", "15", "20"};
    char name[64];
    for (const SVKHalventSpeakerTables& t : svkHalventSpeakerTables) {
        // The last argument is the filter order and also sizes the state, so it has to match the
        // table's layout: 2 for Spatial, Sparkle and EQ, 1 for the others.
        print("Spatial", t.nSampleRate, t.pSpatial, 2);
        print("Ipsi", t.nSampleRate, t.pIpsi, 1);
        print("Contra", t.nSampleRate, t.pContra, 1);
        print("HPF", t.nSampleRate, t.pHPF, 1);
        print("Sparkle", t.nSampleRate, t.pSparkle, 2);
        for (int a = 0; a < 4; ++a) {
            std::snprintf(name, sizeof name, "ITF_Angle%s", angles[a]);
            print(name, t.nSampleRate, t.pITF[a], 1);
            std::snprintf(name, sizeof name, "InvIpsi_Angle%s", angles[a]);
            print(name, t.nSampleRate, t.pInvIpsi[a], 1);
        }
    }
    for (const SVKHalventHeadphoneTables& t : svkHalventHeadphoneTables) {
        print("IpsiFront", t.nSampleRate, t.pIpsiFront, 1);
        print("ContraFront", t.nSampleRate, t.pContraFront, 1);
        print("IpsiRear", t.nSampleRate, t.pIpsiRear, 1);
        print("ContraRear", t.nSampleRate, t.pContraRear, 1);
        print("ReverbFilter", t.nSampleRate, t.pReverbFilter, 1);
        print("EQ", t.nSampleRate, t.pEQ, 2);
    }
    return 0;
}
