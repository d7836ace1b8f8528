// Download descriptors as a server serves them, parsed from a file into
// the record and its summary. What must hold: no value is longer than its
// maximum; an accepted descriptor has its type, objectURI and an all-digit
// size that equals the record's size, and no "&amp;" is left in its URIs.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "FuzzScratch.h"
#include "PDS_OmaDL.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static const std::string path = fuzz::scratchPath("omadl/dd.xml");
    FILE *f = fopen(path.c_str(), "wb");
    if (f == nullptr)
        abort();
    if (size > 0 && fwrite(data, 1, size, f) != size)
        abort();
    fclose(f);

    OMADL_DDBuffer buffer = {};
    OMADL_DDSummary summary = {};
    DM_Status st = OMADL_ParseDD(&buffer, path.c_str(), &summary);
    for (const OMADL_DDEntry &e : buffer.dd.entries)
        if (e.value != nullptr && strlen(e.value) > e.maxLength)
            abort();
    if (st == OMADL_OK) {
        const char *sizeText = buffer.dd.entries[OMADL_DD_SIZE].value;
        if (strcmp(buffer.dd.mediaTypes[0], "application/octet-stream") != 0 || *sizeText == '\0' ||
            *buffer.dd.entries[OMADL_DD_OBJECTURI].value == '\0' || buffer.parsed != 1)
            abort();
        if (strspn(sizeText, "0123456789") != strlen(sizeText) || strtoull(sizeText, nullptr, 10) != buffer.dd.size)
            abort();
        for (int uri : {OMADL_DD_OBJECTURI, OMADL_DD_INSTALLNOTIFYURI, OMADL_DD_NEXTURL, OMADL_DD_INFOURL,
                        OMADL_DD_ICONURI})
            if (strstr(buffer.dd.entries[uri].value, "&amp;") != nullptr)
                abort();
        if (summary.name != buffer.dd.entries[OMADL_DD_NAME].value || summary.size != buffer.dd.size)
            abort();
    }
    DM_OMADL_DD_DestroyParser(&buffer.dd);
    return 0;
}
