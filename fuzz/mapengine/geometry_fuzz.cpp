// Geometry strings and POI records come from the map service and from cache
// files: the decoders take whatever comes, and a decoded geometry is always
// whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ComplexPt.h"
#include "ResultRecords.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    std::vector<char> text(data, data + size);
    text.push_back('\0');
    for (int t = VECTOR_NONE; t <= VECTOR_AREA; ++t) {
        CComplexPt g;
        g.JsonToComplexPt(text.data(), static_cast<EVECTORTYPE>(t));
        for (int i = 0; i < g.GetPartSize(); ++i)
            if (!g.GetPart(i) || g.GetPartContentSize(i) < 0) std::abort();
        CComplexPt copy(g);
        if (copy.GetPartSize() != g.GetPartSize()) std::abort();
    }
    std::vector<char> out(size + 4);
    if (decode(out.data(), text.data()) > static_cast<int>(size)) std::abort();

    std::vector<char> flat(data, data + size);
    tag_PoiInfo poi;
    const int n = poi.Read(flat.data(), static_cast<int>(flat.size()));
    if (n > static_cast<int>(size)) std::abort();
    if (n > 0 && poi.GetSize() != n) std::abort();
    return 0;
}
