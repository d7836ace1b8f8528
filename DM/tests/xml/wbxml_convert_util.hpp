// XML text made WBXML with the DM SyncML 1.2 tables, for tests that need
// the WBXML form of a document; empty when the converter refuses it.
#pragma once
#include <cstdlib>
#include <string>

#include "PXML_Converter.h"
#include "PXML_WBXML_Tables.h"

inline std::string toDmWbxml(const std::string &xml)
{
    PXML_WbConverter *c = nullptr;
    uint8_t *bytes = nullptr;
    uint32_t length = 0;
    std::string out;
    if (PXML_WbConverter_createConverter(&c, PXML_wbxmlTablesGetDMSyncML12()) != 0)
        return out;
    if (PXML_WbConverter_setOutputSourceBuffer(c, &bytes, &length) == 0 &&
        PXML_WbConverter_setInputSourceBuffer(c, reinterpret_cast<const uint8_t *>(xml.data()),
                                              static_cast<uint32_t>(xml.size()), 1) == 0 &&
        PXML_WbConverter_convert(c) == 0 && bytes != nullptr)
        out.assign(reinterpret_cast<const char *>(bytes), length);
    PXML_WbConverter_destroyConverter(c);
    std::free(bytes);
    return out;
}
