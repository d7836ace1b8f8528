// Character classes and name tests. The classes come from one 64 Ki-entry
// table of flag bytes built once, so the scanner's per-character test is a
// single load.
#include "PXML_Utils.h"

#include <cstdlib>
#include <cstring>

#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "XmlCharTables.hpp"

namespace pxml {

namespace {

// Sets bit for both ends of each range. The counter is 32 bits wide, so a range ending at 0xFFFF
// still ends the loop instead of wrapping to 0. Bits are only OR-ed in, so ranges may overlap and
// classes may share a unit.
template <size_t N>
void mark(uint8_t *t, const URange (&r)[N], uint8_t bit)
{
    for (const URange &x : r)
        for (uint32_t c = x.lo; c <= x.hi; ++c)
            t[c] |= bit;
}

void markRange(uint8_t *t, uint32_t lo, uint32_t hi, uint8_t bit)
{
    for (uint32_t c = lo; c <= hi; ++c)
        t[c] |= bit;
}

// One byte per 16-bit unit, each bit a class, so a lookup needs no bounds check. The constructor
// first adds bits and then takes a few away; the clearing loops must stay last.
struct Classes {
    uint8_t t[0x10000];
    Classes()
    {
        // Everything after this ORs into the bytes, so they have to start at zero.
        std::memset(t, 0, sizeof t);
        mark(t, kBaseChar, kLetter10);
        mark(t, kIdeographic, kLetter10);
        mark(t, kDigit, kDigit10 | kNameChar10);
        mark(t, kBaseChar, kNameChar10);
        mark(t, kIdeographic, kNameChar10);
        mark(t, kCombiningChar, kNameChar10);
        mark(t, kExtender, kNameChar10);
        // These four get only the 1.0 name bit, not the letter bit. That is why isNameStartChar
        // has to add '_' and ':' itself for version 1.0.
        static const char kPunct[] = ".-_:";
        for (const char *c = kPunct; *c != 0; ++c)
            t[static_cast<uint8_t>(*c)] |= kNameChar10;
        // XML 1.1 NameStartChar below 0x10000.
        const uint32_t start11[][2] = {{':', ':'},       {'A', 'Z'},       {'_', '_'},       {'a', 'z'},
                                       {0xC0, 0xD6},     {0xD8, 0xF6},     {0xF8, 0x2FF},    {0x370, 0x37D},
                                       {0x37F, 0x1FFF},  {0x200C, 0x200D}, {0x2070, 0x218F}, {0x2C00, 0x2FEF},
                                       {0x3001, 0xD7FF}, {0xF900, 0xFDCF}, {0xFDF0, 0xFFFD}};
        // A start character is also a name character, so both bits go in together and a name test
        // needs just one of them.
        for (auto &r : start11)
            markRange(t, r[0], r[1], kNameStart11 | kNameChar11);
        const uint32_t name11[][2] = {{'-', '-'}, {'.', '.'}, {'0', '9'}, {0xB7, 0xB7}, {0x300, 0x36F}, {0x203F, 0x2040}};
        for (auto &r : name11)
            markRange(t, r[0], r[1], kNameChar11);
        // Char of 1.0 without the C1 controls (but 0x85) and the non-characters FDD0-FDDF.
        t[0x9] |= kChar10;
        t[0xA] |= kChar10 | kChar11;
        t[0xD] |= kChar10 | kChar11;
        t[0x9] |= kChar11;
        markRange(t, 0x20, 0xD7FF, kChar10 | kChar11);
        // The units 0xD800 to 0xDFFF lie between this range and the one before and get no
        // character bit, so isCharacter answers 0 for a surrogate unit.
        markRange(t, 0xE000, 0xFFFD, kChar10 | kChar11);
        // Runs after the wide range from 0x20, which has just set these bits; earlier, it would be
        // undone. 0x7F is cleared along with the C1 controls, and name bits are left alone.
        for (uint32_t c = 0x7F; c <= 0x9F; ++c)
            if (c != 0x85)
                t[c] &= static_cast<uint8_t>(~(kChar10 | kChar11));
        for (uint32_t c = 0xFDD0; c <= 0xFDDF; ++c)
            t[c] &= static_cast<uint8_t>(~(kChar10 | kChar11));
    }
};

} // namespace

const uint8_t *charClasses()
{
    // The first call builds the table, and the language lets one thread do so while others wait.
    // It is not freed, so the pointer stays good even during static destruction.
    static const Classes *c = new Classes();   // lives for the process
    return c->t;
}

} // namespace pxml

using pxml::charClasses;

namespace {

// True when at least one of the given bits is set, not when all of them are.
inline bool has(PLang_UChar c, uint8_t bits)
{
    return (charClasses()[c] & bits) != 0;
}

// Counts the units before the zero. It does not accept null, so callers test for that first.
uint32_t ulen(const PLang_UChar *s)
{
    uint32_t n = 0;
    while (s[n] != 0)
        ++n;
    return n;
}

// Folds ASCII letters only, independent of locale: 'X' is 88 and becomes 120, 'x'. Other units
// come back unchanged.
PLang_UChar lower(PLang_UChar c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<PLang_UChar>(c + 32) : c;
}

bool isAsciiLetter(PLang_UChar c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The four white space characters of XML. Zero is not among them, so a loop skipping spaces stops
// at the terminator.
bool isSpace(PLang_UChar c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

} // namespace

extern "C" {

uint32_t PXML_Utils_isSpaceChar(PLang_UChar c) { return isSpace(c) ? 1 : 0; }
uint32_t PXML_Utils_isSpaceByte(uint8_t c) { return isSpace(c) ? 1 : 0; }
uint32_t PXML_Utils_isNewLineChar(PLang_UChar c) { return c == '\n' ? 1 : 0; }
uint32_t PXML_Utils_isContentChar(PLang_UChar c) { return (c != '<' && c != '&') ? 1 : 0; }
uint32_t PXML_Utils_isDigit(PLang_UChar c) { return has(c, pxml::kDigit10) ? 1 : 0; }

// Version 1 selects the XML 1.1 table and any other value the 1.0 one. The 1.1 class already holds
// '_' and ':', so for version 1 these count as letters here.
uint32_t PXML_Utils_isLetter(PLang_UChar c, uint32_t version)
{
    return has(c, version == 1 ? pxml::kNameStart11 : pxml::kLetter10) ? 1 : 0;
}

uint32_t PXML_Utils_isNameStartChar(PLang_UChar c, uint32_t version)
{
    return (c == '_' || c == ':' || PXML_Utils_isLetter(c, version)) ? 1 : 0;
}

uint32_t PXML_Utils_isNameStartCharxml1p1(PLang_UChar c) { return has(c, pxml::kNameStart11) ? 1 : 0; }
uint32_t PXML_Utils_isNameCharxml1p1(PLang_UChar c) { return has(c, pxml::kNameChar11) ? 1 : 0; }

// Accepts ':' in both versions, despite the name. A caller that must refuse colons tests for them
// separately, as isQualifiedPart does.
uint32_t PXML_Utils_isNCNameChar(PLang_UChar c, uint32_t version)
{
    return has(c, version == 1 ? pxml::kNameChar11 : pxml::kNameChar10) ? 1 : 0;
}

uint32_t PXML_Utils_isCharacter(PLang_UChar c, uint32_t version)
{
    return has(c, version == 1 ? pxml::kChar11 : pxml::kChar10) ? 1 : 0;
}

// Matches lower-case "xml" plus one white space unit, so "xml-stylesheet" gives 0. The tests stop
// at the first mismatch, so a shorter zero-terminated string is not read past its end.
uint32_t PXML_Utils_isValidXMLDeclChar(const PLang_UChar *four)
{
    if (four == nullptr)
        return 0;
    return (four[0] == 'x' && four[1] == 'm' && four[2] == 'l' && isSpace(four[3])) ? 1 : 0;
}

uint32_t PXML_Utils_isValidPITargetChar(const PLang_UChar *four, uint32_t version)
{
    if (four == nullptr || !PXML_Utils_isNameStartChar(four[0], version))
        return 0;
    // "xml" in any case is reserved as a whole target but allowed as the start of a longer one.
    // The fourth unit decides: "xml-a" passes because '-' is a name character, "XML " fails
    // because the space is not.
    if (lower(four[0]) == 'x' && lower(four[1]) == 'm' && lower(four[2]) == 'l')
        return PXML_Utils_isNCNameChar(four[3], version);
    return 1;
}

// One side of a qualified name, judged by the 1.0 tables whatever the document's version. '_' is
// added to the letters as a start, and ':' is refused although the name class contains it.
uint32_t PXML_Utils_isQualifiedPart(const PLang_UChar *s)
{
    if (s == nullptr || s[0] == 0)
        return 0;
    if (!(PXML_Utils_isLetter(s[0], 0) || s[0] == '_'))
        return 0;
    for (uint32_t i = 1; s[i] != 0; ++i)
        if (!PXML_Utils_isNCNameChar(s[i], 0) || s[i] == ':')
            return 0;
    return 1;
}

// Allows at most one colon, with a valid part on each side. For "a:b" the colon is at 1, so the
// parts are "a" and the string from index 2. In "a:" the right part is empty and fails.
uint32_t PXML_Utils_isQualifiedName(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    uint32_t n = ulen(s), colon = n, colons = 0;
    for (uint32_t i = 0; i < n; ++i)
        if (s[i] == ':') {
            ++colons;
            colon = i;
        }
    if (colons == 0)
        return PXML_Utils_isQualifiedPart(s);
    if (colons > 1 || colon == 0)
        return 0;
    // The left part needs its own terminator. calloc zeroes colon + 1 units and the copy fills
    // only the first colon of them. Running out of memory gives 0, the same answer as a bad name.
    PLang_UChar *left = static_cast<PLang_UChar *>(std::calloc(colon + 1, sizeof(PLang_UChar)));
    if (left == nullptr)
        return 0;
    std::memcpy(left, s, colon * sizeof(PLang_UChar));
    uint32_t ok = PXML_Utils_isQualifiedPart(left) && PXML_Utils_isQualifiedPart(s + colon + 1);
    std::free(left);
    return ok ? 1 : 0;
}

// Uses the 1.1 tables, unlike isQualifiedPart, so the two can disagree on the same string. Those
// tables count ':' as a name character, hence the explicit colon tests.
uint32_t PXML_Utils_isNCName(const PLang_UChar *s)
{
    if (s == nullptr || s[0] == 0 || s[0] == ':' || !PXML_Utils_isNameStartCharxml1p1(s[0]))
        return 0;
    for (uint32_t i = 1; s[i] != 0; ++i)
        if (s[i] == ':' || !PXML_Utils_isNameCharxml1p1(s[i]))
            return 0;
    return 1;
}

// Colons are ordinary name characters here, so "a:b:c" passes where isQualifiedName refuses it.
uint32_t PXML_Utils_isValidName(const PLang_UChar *s)
{
    if (s == nullptr || s[0] == 0 || !PXML_Utils_isNameStartCharxml1p1(s[0]))
        return 0;
    for (uint32_t i = 1; s[i] != 0; ++i)
        if (!PXML_Utils_isNameCharxml1p1(s[i]))
            return 0;
    return 1;
}

// The first unit needs no start character, so "7up" passes here but not in isValidName.
uint32_t PXML_Utils_isValidNMTOKEN(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    for (uint32_t i = 0; s[i] != 0; ++i)
        if (!PXML_Utils_isNameCharxml1p1(s[i]))
            return 0;
    return 1;
}

// Splits s at white space and runs test on the tokens until one fails. A text without tokens gives
// 0. The count is stored before the tests, so it is set even when a token is refused, but stays
// untouched when the split itself fails.
static uint32_t allTokens(const PLang_UChar *s, uint32_t *count, uint32_t (*test)(const PLang_UChar *))
{
    PLang_UChar **tokens = nullptr;
    uint32_t n = 0;
    if (s == nullptr || PXML_Utils_stringtoken(s, &tokens, &n) != PLANG_OK)
        return 0;
    if (count != nullptr)
        *count = n;
    uint32_t ok = n > 0 ? 1 : 0;
    for (uint32_t i = 0; ok && i < n; ++i)
        ok = test(tokens[i]);
    PXML_Utils_destroyStrToken(tokens);
    return ok;
}

uint32_t PXML_Utils_isValidNameTokens(const PLang_UChar *s, uint32_t *count)
{
    return allTokens(s, count, PXML_Utils_isNCName);
}

uint32_t PXML_Utils_isValidNMTOKENS(const PLang_UChar *s, uint32_t *count)
{
    return allTokens(s, count, PXML_Utils_isValidNMTOKEN);
}

// Only tab, line feed and carriage return are refused. Spaces may stand anywhere, and the empty
// string passes.
uint32_t PXML_Utils_isNormalizedString(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    for (uint32_t i = 0; s[i] != 0; ++i)
        if (s[i] == '\t' || s[i] == '\n' || s[i] == '\r')
            return 0;
    return 1;
}

// Adds to isNormalizedString that spaces may not lead, trail or stand in pairs. "a b" passes; "a
// b" fails at index 2, where the unit before is a space too. The test for an empty string comes
// first because s[n - 1] needs n of at least 1.
uint32_t PXML_Utils_isToken(const PLang_UChar *s)
{
    if (s == nullptr || s[0] == 0 || !PXML_Utils_isNormalizedString(s))
        return 0;
    uint32_t n = ulen(s);
    if (s[0] == ' ' || s[n - 1] == ' ')
        return 0;
    for (uint32_t i = 1; i < n; ++i)
        if (s[i] == ' ' && s[i - 1] == ' ')
            return 0;
    return 1;
}

// Takes "i-" or "x-" with letters, or a code of exactly two letters, then any number of '-' parts
// made of letters. For "en-US", i goes from 2 to 3 past the dash and to 5 at the terminator,
// giving 1. "eng" stops at index 2 on 'g' and gives 0.
uint32_t PXML_Utils_isValidLanguageID(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    uint32_t i = 0;
    if ((lower(s[0]) == 'i' || lower(s[0]) == 'x') && s[1] == '-') {
        i = 2;
        if (!isAsciiLetter(s[i]))
            return 0;
        while (isAsciiLetter(s[i]))
            ++i;
    } else {
        if (!isAsciiLetter(s[0]) || !isAsciiLetter(s[1]))
            return 0;
        i = 2;
    }
    while (s[i] == '-') {
        ++i;
        if (!isAsciiLetter(s[i]))
            return 0;
        while (isAsciiLetter(s[i]))
            ++i;
    }
    return s[i] == 0 ? 1 : 0;
}

uint32_t PXML_Utils_isBoolean(const PLang_UChar *s)
{
    if (s == nullptr)
        return 0;
    static const char *const words[] = {"true", "false", "1", "0"};
    // Both strings must end together, so "tru" and "true1" fail. The comparison is case-sensitive
    // and nothing is trimmed.
    for (const char *w : words) {
        uint32_t i = 0;
        while (w[i] != 0 && s[i] == static_cast<PLang_UChar>(w[i]))
            ++i;
        if (w[i] == 0 && s[i] == 0)
            return 1;
    }
    return 0;
}

// Null counts as empty and gives 1, while the validity tests above answer 0 for it.
uint32_t PXML_Utils_isEmptyString(const PLang_UChar *s)
{
    if (s == nullptr)
        return 1;
    for (uint32_t i = 0; s[i] != 0; ++i)
        if (!isSpace(s[i]))
            return 0;
    return 1;
}

uint32_t PXML_Utils_isEmptyBytes(const PLang_Char *s)
{
    if (s == nullptr)
        return 1;
    for (uint32_t i = 0; s[i] != 0; ++i)
        if (!isSpace(static_cast<uint8_t>(s[i])))
            return 0;
    return 1;
}

DM_Status PXML_Utils_getLocalName(const PLang_UChar *qname, PLang_UChar **out)
{
    if (qname == nullptr || out == nullptr)
        return PXML_E_NULL;
    uint32_t n = ulen(qname), i = 0;
    while (i < n && qname[i] != ':')
        ++i;
    // Splits at the first colon: for "ns:item" n is 7 and from is at 3, so 4 units are copied.
    // Without a colon the whole name is the local name. The caller owns the copy.
    const PLang_UChar *from = i < n ? qname + i + 1 : qname;
    *out = pxml::ucopy(from, static_cast<uint32_t>(qname + n - from));
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// Three outcomes besides errors: no colon gives PLANG_E_NOT_FOUND, a leading colon gives PLANG_OK
// with a null prefix, and otherwise the caller gets a copy it must free.
DM_Status PXML_Utils_getPrefix(const PLang_UChar *qname, PLang_UChar **out)
{
    if (qname == nullptr || out == nullptr)
        return PXML_E_NULL;
    *out = nullptr;
    uint32_t i = 0;
    while (qname[i] != 0 && qname[i] != ':')
        ++i;
    if (qname[i] == 0)
        return PLANG_E_NOT_FOUND;
    if (i == 0)
        return PLANG_OK;
    *out = pxml::ucopy(qname, i);
    return *out != nullptr ? PLANG_OK : PXML_E_NO_MEMORY;
}

// Works in two passes, counting the tokens and then copying them. With tokens null only the count
// is made. A text of white space alone succeeds with a count of 0 and a null array.
DM_Status PXML_Utils_stringtoken(const PLang_UChar *text, PLang_UChar ***tokens, uint32_t *count)
{
    if (text == nullptr)
        return PXML_E_NULL;
    uint32_t n = ulen(text);
    uint32_t found = 0;
    for (uint32_t i = 0; i < n;) {
        while (i < n && isSpace(text[i]))
            ++i;
        // After trailing white space i equals n, and nothing more may be counted.
        if (i < n)
            ++found;
        while (i < n && !isSpace(text[i]))
            ++i;
    }
    if (count != nullptr)
        *count = found;
    if (tokens == nullptr)
        return PLANG_OK;
    *tokens = nullptr;
    if (found == 0)
        return PLANG_OK;
    // The extra zeroed slot ends the array, which destroyStrToken relies on. " a bc " has two
    // tokens and gets three slots.
    auto **arr = static_cast<PLang_UChar **>(std::calloc(found + 1, sizeof(PLang_UChar *)));
    if (arr == nullptr)
        return PXML_E_NO_MEMORY;
    uint32_t k = 0;
    for (uint32_t i = 0; i < n;) {
        while (i < n && isSpace(text[i]))
            ++i;
        uint32_t start = i;
        while (i < n && !isSpace(text[i]))
            ++i;
        if (i > start) {
            arr[k] = pxml::ucopy(text + start, i - start);
            if (arr[k] == nullptr) {
                // The failed slot is null and so ends the array early; only the copies already
                // made are freed.
                PXML_Utils_destroyStrToken(arr);
                return PXML_E_NO_MEMORY;
            }
            ++k;
        }
    }
    *tokens = arr;
    return PLANG_OK;
}

// Frees the strings up to the first null slot, then the array itself, so it fits only arrays that
// end in null.
DM_Status PXML_Utils_destroyStrToken(PLang_UChar **tokens)
{
    if (tokens == nullptr)
        return PLANG_OK;
    for (uint32_t i = 0; tokens[i] != nullptr; ++i)
        std::free(tokens[i]);
    std::free(tokens);
    return PLANG_OK;
}

// Turns CR LF and a lone CR into LF: "a\r\nb\rc" becomes "a\nb\nc". The result is a new block and
// the old one is freed, so *text must come from malloc and other pointers into it go stale.
// Without memory the text stays as it was.
DM_Status PXML_Utils_normalizeLFs(PLang_Char **text)
{
    if (text == nullptr || *text == nullptr)
        return PLANG_OK;
    const PLang_Char *s = *text;
    size_t n = std::strlen(s);
    auto *out = static_cast<PLang_Char *>(std::malloc(n + 1));
    if (out == nullptr)
        return PXML_E_NO_MEMORY;
    size_t k = 0;
    for (size_t i = 0; i < n; ++i) {
        if (s[i] == '\r') {
            out[k++] = '\n';
            if (i + 1 < n && s[i + 1] == '\n')
                ++i;
        } else {
            out[k++] = s[i];
        }
    }
    out[k] = 0;
    std::free(*text);
    *text = out;
    return PLANG_OK;
}

// Moves at most 3 units either way and leaves the position unchanged when it refuses. The sum is
// made in 64 bits, so 1 - 3 is seen as -2 and not as a huge unsigned index.
DM_Status PXML_Utils_moveBy(uint32_t *position, int32_t step)
{
    if (position == nullptr)
        return PXML_E_NULL;
    if (step > 3 || step < -3)
        return PXML_E_LOOK_BACK;
    int64_t to = static_cast<int64_t>(*position) + step;
    if (to < 0 || to >= PXML_UTILS_DTD_BUFFER)
        return PXML_E_LOOK_BACK;
    *position = static_cast<uint32_t>(to);
    return PLANG_OK;
}

DM_Status PXML_Utils_peekAt(const PLang_UChar *buffer, uint32_t position, int32_t offset, PLang_UChar *out)
{
    if (buffer == nullptr || out == nullptr)
        return PXML_E_NULL;
    // offset 0..2: the next, second or third unit from the position; -1..-3 before it.
    if (offset > 2 || offset < -3)
        return PXML_E_LOOK_AHEAD;
    int64_t at = static_cast<int64_t>(position) + offset;
    // Checks against the fixed window size, not against how much of it is filled, so the buffer
    // must have that many units.
    if (at < 0 || at >= PXML_UTILS_DTD_BUFFER)
        return PXML_E_LOOK_AHEAD;
    *out = buffer[at];
    return PLANG_OK;
}

uint32_t PXML_Utils_hashString(const PLang_Char *s)
{
    uint32_t h = 0;
    if (s == nullptr)
        return 0;
    // Unsigned overflow wraps by definition. "ab" gives 97 * 31 + 98 = 3105. The cast keeps bytes
    // from 0x80 up positive, so the hash is the same whether char is signed or not.
    for (; *s != 0; ++s)
        h = h * 31u + static_cast<uint8_t>(*s);
    return h;
}

} // extern "C"
