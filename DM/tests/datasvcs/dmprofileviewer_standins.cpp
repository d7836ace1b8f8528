#include "dmprofileviewer_standins.hpp"

#include <cstring>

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

namespace {

bool holdsAny(const char *s, const char *set)
{
    for (; *s != 0; ++s)
        if (strchr(set, *s) != nullptr)
            return true;
    return false;
}

} // namespace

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

int32_t PDS_DMPluginBase_isValidServerID(const char *s)
{
    return s == nullptr || (strlen(s) <= 31 && !holdsAny(s, "=*&/. ")) ? 1 : 0;
}

int32_t PDS_DMPluginBase_isValidName(const char *s)
{
    return s == nullptr || (strlen(s) <= 31 && !holdsAny(s, "./ ")) ? 1 : 0;
}

DM_Status PDS_DMPluginBase_ValidatePortNbr(const char *s)
{
    if (s == nullptr)
        return 0;
    size_t n = strlen(s);
    if (n < 1 || n > 5)
        return 0x10002u;
    unsigned long v = 0;
    for (const char *p = s; *p != 0; ++p) {
        if (*p < '0' || *p > '9')
            return 0x10003u;
        v = v * 10 + static_cast<unsigned long>(*p - '0');
    }
    return v == 0 || v > 65535 ? 0x10002u : 0;
}

} // extern "C"
