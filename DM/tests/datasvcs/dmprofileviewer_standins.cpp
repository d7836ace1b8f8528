/*
 * Answers the network access point lookup with a settable id and records each text it is asked
 * about; both are function-local statics that outlive a test, so users must reset them.
 */
#include "dmprofileviewer_standins.hpp"

#include "PDS_DMProfileViewer.h"

namespace viewertest {

uint16_t &napId()
{
    static uint16_t id = 1;
    return id;
}
std::vector<std::string> &napAnswers()
{
    static std::vector<std::string> asked;
    return asked;
}

} // namespace viewertest

extern "C" {

DM_Status PDS_DMAdaptor_getNAPID(const PLang_UChar *profile, uint16_t *out)
{
    std::string text;
    for (const PLang_UChar *p = profile; p != nullptr && *p != 0; ++p)
        text.push_back(static_cast<char>(*p));
    viewertest::napAnswers().push_back(text);
    *out = viewertest::napId();
    return 0;
}

} // extern "C"
