// Gzip-encoded HTTP reply bodies from the network.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <vector>

#include "FuzzEngine.h"
#include "VMem.h"
#include "VZip.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    zmfuzz::Engine();
    if (size == 0) return 0;
    std::vector<char> body(data, data + size);
    char* out = nullptr;
    unsigned int n = 0;
    const unsigned int limit = 1u << 20;
    if (UncompressGzip(body.data(), unsigned(size), &out, &n, limit)) {
        if (n > limit || out[n] != 0) std::abort();
        // Input that is not gzip comes back as it is.
        if (size >= 2 && !(data[0] == 0x1F && data[1] == 0x8B) && (n != size || std::memcmp(out, data, n) != 0))
            std::abort();
        CVMem::Deallocate(out);
    }
    return 0;
}
