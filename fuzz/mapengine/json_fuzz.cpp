// Service replies come from the network: the whole reply road (UTF-8 to
// code page 0, the pre-pass, cJSON) and every parse operation on whatever
// tree comes out must give a status, never a fault. The same bytes are also
// taken as code page 0 text directly.
#include <cstddef>
#include <cstdint>

#include "../../mapengine/platform/tests/EngineEnv.h"
#include "../../mapengine/service/tests/JsonAllOps.h"
#include "JsonReply.h"
#include "VMem.h"

using namespace zmengine;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static zmtest::EngineEnv env;
    if (size > (1u << 20)) return 0;
    const char* text = reinterpret_cast<const char*>(data);
    const unsigned n = static_cast<unsigned>(size);
    CJsonObjParser parser;
    cJSON* tree = JsonParseReply(text, n);
    if (tree) zmtest::RunAllParsers(parser, tree);
    cJSON_Delete(tree);
    tree = JsonParseGbk(text, n);
    if (tree) zmtest::RunAllParsers(parser, tree);
    cJSON_Delete(tree);
    unsigned outLength = 0;
    CVMem::Deallocate(JsonEscapeGbkTrailBytes(text, n, outLength, nullptr));
    return 0;
}
