// Boolean texts.
#include "PLang_Boolean.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "StringCore.hpp"

namespace {

// Turns a flag into the text TRUE or FALSE and compares text with TRUE to get a flag back, in
// bytes and in UTF-16. The exported functions pick the constant of the right width; the templates
// text and parse do the work for both.
const PLang_Char kTrue[] = "TRUE";
const PLang_Char kFalse[] = "FALSE";
const PLang_UChar kTrueU[] = {'T', 'R', 'U', 'E', 0};
const PLang_UChar kFalseU[] = {'F', 'A', 'L', 'S', 'E', 0};

uint32_t upperAscii(uint32_t u) { return u >= 'a' && u <= 'z' ? u - 0x20 : u; }

// The copy goes to a local first, so out and len change only when it succeeded.
template <class U> DM_Status text(const U *source, U **out, uint32_t *len)
{
    if (out == nullptr || len == nullptr)
        return PLANG_E_NULL;
    U *copy = nullptr;
    DM_Status st = plang::copy(source, PLANG_TO_END, &copy, false, true);
    if (st == PLANG_OK) {
        *out = copy;
        *len = plang::lengthOf(source);
    }
    return st;
}

// Text other than the word is no error: the status is PLANG_OK for it too, and only value tells
// the two apart.
template <class U> DM_Status parse(const U *s, uint32_t len, const U *word, int32_t *value)
{
    if (s == nullptr || value == nullptr)
        return PLANG_E_NULL;
    *value = plang::equals(s, len, word, PLANG_TO_END, upperAscii, false);
    return PLANG_OK;
}

} // namespace

extern "C" {

// The texts are constants: nothing to set up or release.
DM_Status PLang_Boolean_initBoolean(void) { return PLANG_OK; }
DM_Status PLang_Boolean_uninitBoolean(void) { return PLANG_OK; }

// Every nonzero value gives TRUE, -1 as well as 1.
DM_Status PLang_Boolean_toASCIIString(int32_t value, PLang_Char **out, uint32_t *len)
{
    return text(value ? kTrue : kFalse, out, len);
}

DM_Status PLang_Boolean_toString(int32_t value, PLang_UChar **out, uint32_t *len)
{
    return text(value ? kTrueU : kFalseU, out, len);
}

DM_Status PLang_Boolean_parseBooleanFromStr(const PLang_Char *s, uint32_t len, int32_t *value)
{
    return parse(s, len, kTrue, value);
}

DM_Status PLang_Boolean_parseBoolean(const PLang_UChar *s, uint32_t len, int32_t *value)
{
    return parse(s, len, kTrueU, value);
}

} // extern "C"
