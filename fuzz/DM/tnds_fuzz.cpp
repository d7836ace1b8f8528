// The TNDS decoder on arbitrary bytes (first byte, bit 0: WBXML); a tree it
// builds is encoded again in both encodings.
#include <cstdint>
#include <cstdlib>
#include <initializer_list>

#include "PDS_ITNDS.h"
#include "PLang_Charset.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 2)
        return 0;
    PDS_IMENode *root = nullptr;
    uint32_t encoding = (data[0] & 1) ? PDS_TNDS_WBXML : PDS_TNDS_XML;
    if (PDS_ITNDS_decodeTNDSData(data + 1, static_cast<uint32_t>(size - 1), encoding, &root) == 0 && root != nullptr) {
        // Mark everything handled so that every property is written.
        root->handledProperties = 0x1FF;
        for (uint32_t e : {PDS_TNDS_XML, PDS_TNDS_WBXML}) {
            uint8_t *b = nullptr;
            uint32_t n = 0;
            if (PDS_ITNDS_encodeTNDSData(root, e, &b, &n) == 0)
                free(b);
        }
    }
    PDS_IMENode_destroyNode(root);
    return 0;
}
