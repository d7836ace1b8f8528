// The plug-in base's text checks. They stand on nothing but the C library,
// so the profile viewer links them without the engine.
#include "PDS_DMPluginValidate.h"

#include <cstring>
#include <strings.h>

namespace {

const char kForbiddenInId[] = "=*&/. ";
// Looser than the ID set: a name may hold "=", "*" and "&".
const char kForbiddenInName[] = "./ ";

// Answers 1 for null or empty text too, so a caller that requires a value must check for one
// itself.
uint32_t validText(const PLang_Char *s, const char *forbidden)
{
    if (s == nullptr || *s == 0)
        return 1;
    const char *text = reinterpret_cast<const char *>(s);
    // Counted in bytes: 31 pass, 32 do not.
    if (strlen(text) > 31)
        return 0;
    return strpbrk(text, forbidden) == nullptr ? 1 : 0;
}

} // namespace

extern "C" {

// The length is tested before the letters, so the text needs no terminator; on 404 the flag is
// left unwritten.
DM_Status PDS_DMPluginBase_getBooleanValue(const PLang_Char *text, uint32_t length, uint8_t *flag)
{
    if (text == nullptr || flag == nullptr)
        return 404;
    const char *s = reinterpret_cast<const char *>(text);
    if (length == 4 && strncasecmp(s, "TRUE", 4) == 0) {
        *flag = 1;
        return 0;
    }
    if (length == 5 && strncasecmp(s, "FALSE", 5) == 0) {
        *flag = 0;
        return 0;
    }
    return 404;
}

uint32_t PDS_DMPluginBase_isValidServerID(const PLang_Char *id) { return validText(id, kForbiddenInId); }

uint32_t PDS_DMPluginBase_isValidName(const PLang_Char *name) { return validText(name, kForbiddenInName); }

DM_Status PDS_DMPluginBase_ValidatePortNbr(const PLang_Char *port)
{
    // A null port passes, but an empty one is a range error.
    if (port == nullptr)
        return 0;
    const char *s = reinterpret_cast<const char *>(port);
    size_t len = strlen(s);
    // Five digits keep the value within 99999, so it cannot overflow; "12a456" fails here, before
    // its letter is seen.
    if (len < 1 || len > 5)
        return PDS_DMPB_E_PORT_RANGE;
    uint32_t value = 0;
    for (size_t i = 0; i < len; ++i) {
        if (s[i] < '0' || s[i] > '9')
            return PDS_DMPB_E_PORT_DIGIT;
        value = value * 10 + static_cast<uint32_t>(s[i] - '0');
    }
    // Leading zeros are accepted: "00080" is 80, while "00000" and "65536" are out of range.
    return value == 0 || value > 65535 ? PDS_DMPB_E_PORT_RANGE : 0;
}

} // extern "C"
