// The date, time, zone and duration parsers over UTF-16 text. The first
// byte picks the parser and whether the length is given; the rest is the
// text, one byte per unit.
#include "PLang_Date.h"

#include <stdlib.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1 || size > 4096)
        return 0;
    using ParseFn = DM_Status (*)(const PLang_UChar *, uint32_t, PLang_Date **, uint32_t *);
    static const ParseFn parsers[] = {PLang_Date_parseDateTime, PLang_Date_parseDate,      PLang_Date_parseTime,
                                      PLang_Date_parseGYear,    PLang_Date_parseGYearMonth, PLang_Date_parseGMonth,
                                      PLang_Date_parseGMonthDay, PLang_Date_parseGDay};
    uint8_t pick = data[0];
    std::vector<PLang_UChar> text(data + 1, data + size);
    uint32_t length = (pick & 0x80) ? static_cast<uint32_t>(text.size()) : PLANG_TO_END;
    text.push_back(0);
    uint32_t used = 0;
    unsigned which = (pick & 0x7F) % 10;
    if (which < 8) {
        PLang_Date *d = nullptr;
        if (parsers[which](text.data(), length, &d, &used) == 0)
            free(d);
    } else if (which == 8) {
        PLang_Date d{};
        PLang_Date_parseTimeZone(text.data(), length, &d, &used);
    } else {
        PLang_Duration *d = nullptr;
        if (PLang_UString_parseDuration(text.data(), length, &d, &used) == 0)
            free(d);
    }
    return 0;
}
