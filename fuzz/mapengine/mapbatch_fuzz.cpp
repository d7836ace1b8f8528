// Batch replies of map images come from the network: whatever their header
// says, every tile the parser hands out lies inside the received bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "CMapReqMan.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1 || size > 300000) return 0;
    // The first byte is the number of keys asked (1..40), the rest the reply.
    const int requested = data[0] % 40 + 1;
    const uint32_t capacity = 256000;
    std::vector<unsigned char> buffer(capacity, 0);
    const size_t body = size - 1 < capacity ? size - 1 : capacity;
    tag_MapImgCombin rec;
    std::memset(&rec, 0, sizeof rec);
    rec.requested = requested;
    // Arrives in a few pieces, as from a socket.
    for (size_t got = 0; got < body;) {
        const size_t piece = (body - got) > 1000 ? 1000 : body - got;
        std::memcpy(buffer.data() + got, data + 1 + got, piece);
        got += piece;
        ParseMapImgBatch(buffer.data(), static_cast<uint32_t>(got), capacity, rec);
        if (rec.complete > 40 || rec.consumed > rec.complete) std::abort();
        for (int i = 0; i < rec.complete; ++i)
            if (rec.data[i] >= 0 && (rec.length[i] < 0 || rec.data[i] + rec.length[i] > static_cast<int64_t>(got)))
                std::abort();
    }
    return 0;
}
