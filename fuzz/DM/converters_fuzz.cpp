// Both converters on arbitrary bytes. The first byte picks the direction
// (bit 0: WBXML to XML) and the language set (bits 1-2); the rest is the
// input document, converted into memory.
#include <cstdint>
#include <cstdlib>

#include "PLang_Charset.h"
#include "PXML_Converter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static bool started = PLang_Charset_initCharset() == 0;
    if (!started || size < 2)
        return 0;
    const PXML_WbxmlLanguage *sets[] = {nullptr, PXML_wbxmlTablesGetMain(), PXML_wbxmlTablesGetDMSyncML11(),
                                        PXML_wbxmlTablesGetDMTnds()};
    const PXML_WbxmlLanguage *set = sets[(data[0] >> 1) & 3];
    const uint8_t *doc = data + 1;
    uint32_t n = static_cast<uint32_t>(size - 1);
    uint8_t *out = nullptr;
    uint32_t length = 0;
    if (data[0] & 1) {
        PXML_XMLConverter *c = nullptr;
        if (PXML_XMLConverter_createConverter(&c, set) != 0)
            return 0;
        if (PXML_XMLConverter_setOutputSourceBuffer(c, &out, &length) == 0 &&
            PXML_XMLConverter_setInputSourceBuffer(c, doc, n, 0) == 0)
            PXML_XMLConverter_convert(c);
        PXML_XMLConverter_destroyConverter(c);
    } else {
        PXML_WbConverter *c = nullptr;
        if (PXML_WbConverter_createConverter(&c, set) != 0)
            return 0;
        if (PXML_WbConverter_setOutputSourceBuffer(c, &out, &length) == 0 &&
            PXML_WbConverter_setInputSourceBuffer(c, doc, n, 0) == 0)
            PXML_WbConverter_convert(c);
        PXML_WbConverter_destroyConverter(c);
    }
    free(out);
    return 0;
}
