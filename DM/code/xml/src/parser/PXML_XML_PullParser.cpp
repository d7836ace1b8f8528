// The text XML kind of the pull parser: a hand-written scanner over a
// buffer of 65,536 UTF-16 units filled from a character reader. Text runs
// are copied in bulk between stop characters; the per-character checks are
// one load from the character-class table.
#include <cstdlib>
#include <cstring>
#include <new>

#include "PIO_Reader.h"
#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PXML_Internal.hpp"
#include "PXML_PullParser.h"
#include "PXML_Utils.h"
#include "PXML_Validator.h"
#include "NamespaceScope.hpp"
#include "XmlParser.hpp"
#include "EntryGuard.hpp"
#include "XmlScan.hpp"
#include "XmlParserOps.hpp"

using pxml::UBuf;
using pxml::ucopy;
using pxml::ucopyz;
using pxml::ulen;
using pxml::XmlParser;
using pxml::xp;

namespace {

constexpr uint32_t kBufferUnits = 65536;
// This comes to 65,532 units. refill reads no further than this index, so the four zeros it writes
// at the end stay inside the allocation even when the buffer is full.
constexpr uint32_t kDataUnits = kBufferUnits - 4;   // four zero units always follow the data
// Consumed units that refill leaves in front of the position when it slides the buffer. At
// position 3 it keeps 3, at position 40,000 it keeps 5.
constexpr uint32_t kKeepBehind = 5;
// The longest XML declaration worth looking for an encoding in.
constexpr uint32_t kEncodingLookAhead = 1024;
// Lies outside 0 to 65535, so a zero unit in the data and the end of input stay distinct in the
// int32_t that peek returns. It must not be used as an index into the class table.
constexpr int32_t kEof = -1;

// The index carries the meaning: entry i names the character with code 160 + i. "copy" at index 9
// is 169 and "yuml" at index 95 is 255. reference() computes the code from the index, so an entry
// that is moved, added or dropped in the middle changes the character behind each name after it.
const char *const kHtmlLat1[96] = {
    "nbsp",   "iexcl",  "cent",   "pound",  "curren", "yen",    "brvbar", "sect",   "uml",    "copy",   "ordf",
    "laquo",  "not",    "shy",    "reg",    "macr",   "deg",    "plusmn", "sup2",   "sup3",   "acute",  "micro",
    "para",   "middot", "cedil",  "sup1",   "ordm",   "raquo",  "frac14", "frac12", "frac34", "iquest", "Agrave",
    "Aacute", "Acirc",  "Atilde", "Auml",   "Aring",  "AElig",  "Ccedil", "Egrave", "Eacute", "Ecirc",  "Euml",
    "Igrave", "Iacute", "Icirc",  "Iuml",   "ETH",    "Ntilde", "Ograve", "Oacute", "Ocirc",  "Otilde", "Ouml",
    "times",  "Oslash", "Ugrave", "Uacute", "Ucirc",  "Uuml",   "Yacute", "THORN",  "szlig",  "agrave", "aacute",
    "acirc",  "atilde", "auml",   "aring",  "aelig",  "ccedil", "egrave", "eacute", "ecirc",  "euml",   "igrave",
    "iacute", "icirc",  "iuml",   "eth",    "ntilde", "ograve", "oacute", "ocirc",  "otilde", "ouml",   "divide",
    "oslash", "ugrave", "uacute", "ucirc",  "uuml",   "yacute", "thorn",  "yuml"};

// Each char passes through uint8_t, so it widens to a unit without sign extension. On a failure
// the characters already pushed stay in out.
bool appendAscii(UBuf &out, const char *s)
{
    for (; *s != 0; ++s)
        if (!out.push(static_cast<uint8_t>(*s)))
            return false;
    return true;
}

// Takes an int32_t so that the result of peek can be passed straight in. kEof gives false, which
// ends the white space loops at the end of input.
inline bool isWs(int32_t c)
{
    return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// 1013 for two attributes with the same prefix and local name, found
// through a hash of the names so that a tag costs time in proportion to its
// size.
DM_Status checkDuplicateAttributes(PUtil_ArrayList *attrs)
{
    const uint32_t n = attrs->size;
    auto at = [attrs](uint32_t i) { return static_cast<PXML_AttrInfo *>(attrs->items[i]); };
    auto same = [](const PXML_AttrInfo *a, const PXML_AttrInfo *b) {
        return pxml::uequal(a->localName, b->localName) && pxml::uequal(a->prefix, b->prefix);
    };
    // Small tags are compared pair by pair, at most 28 comparisons for 8 attributes, and need no
    // allocation.
    if (n <= 8) {
        for (uint32_t i = 0; i < n; ++i)
            for (uint32_t j = i + 1; j < n; ++j)
                if (same(at(i), at(j)))
                    return PXML_E_NOT_WELL_FORMED;
        return PLANG_OK;
    }
    // The table size is a power of two, so masking with size - 1 replaces a modulo, and it is at
    // least twice n, so half the slots or more stay empty and a probe always meets an empty one.
    // For n = 9 the size goes from 16 to 32, because 16 is less than 18.
    uint32_t size = 16;
    while (size < 2 * n)
        size *= 2;
    auto *slots = static_cast<uint32_t *>(std::malloc(size * sizeof(uint32_t)));
    if (slots == nullptr)
        return PXML_E_NO_MEMORY;
    // UINT32_MAX marks an empty slot, since 0 is the valid index of the first attribute.
    for (uint32_t i = 0; i < size; ++i)
        slots[i] = UINT32_MAX;
    bool dup = false;
    for (uint32_t i = 0; i < n && !dup; ++i) {
        const PXML_AttrInfo *a = at(i);
        // The prefix hash is mixed into the seed for the local name, with 0 for a missing prefix,
        // so equal pairs start at the same slot. Different pairs may also meet there, which is why
        // the names themselves are compared before a duplicate is reported.
        uint32_t h = a->prefix != nullptr ? pxml::hashUnits(a->prefix, ulen(a->prefix)) : 0;
        h = pxml::hashUnits(a->localName, ulen(a->localName), h ^ 0x9e3779b9u);
        for (uint32_t k = h & (size - 1);; k = (k + 1) & (size - 1)) {
            if (slots[k] == UINT32_MAX) {
                slots[k] = i;
                break;
            }
            if (same(at(slots[k]), a)) {
                dup = true;
                break;
            }
        }
    }
    std::free(slots);
    return dup ? PXML_E_NOT_WELL_FORMED : PLANG_OK;
}

// Spare attribute records kept beyond the current tag's; a tag with more
// attributes than this gives the rest back.
constexpr uint32_t kSpareAttributes = 32;

// Empties the current tag's attribute list: records of the parser's own
// making go back to the spare slots with their buffers; any other (a
// validator's defaults) is destroyed.
void emptyAttributes(XmlParser *x, PUtil_ArrayList *list)
{
    // The quick way out needs three things at once: nothing listed, no live slot and no surplus
    // spares. Testing the list alone would leave the slots of a large earlier tag untrimmed.
    if ((list == nullptr || list->size == 0) && x->attrLive == 0 && x->attrSlotCount <= kSpareAttributes)
        return;
    // The parser's own records stand at the front of the list in slot order, so item i is one of
    // them exactly when it is the record of live slot i. For these just the prefix and the
    // namespace name are freed. The local name and value buffers stay, because the slot still
    // records their room.
    for (uint32_t i = 0; list != nullptr && i < list->size; ++i) {
        auto *a = static_cast<PXML_AttrInfo *>(list->items[i]);
        if (i < x->attrLive && x->attrSlots[i].info == a) {
            std::free(a->prefix);
            std::free(a->nsName);
            a->prefix = a->nsName = nullptr;
            a->valueLength = 0;
        } else {
            PXML_PullParser_destroyAttrInfo(a);
        }
    }
    if (list != nullptr)
        list->size = 0;
    x->attrLive = 0;
    // Runs after attrLive is 0, so no record in use is destroyed. After a tag with 40 attributes,
    // slots 39 down to 32 go and 32 remain.
    while (x->attrSlotCount > kSpareAttributes)
        PXML_PullParser_destroyAttrInfo(x->attrSlots[--x->attrSlotCount].info);
}

// Copies n units into a record's buffer of the given room, making it
// larger when it is too small.
bool fitUnits(PLang_UChar *&buffer, uint32_t &room, const PLang_UChar *s, uint32_t n)
{
    // The room counts units including the terminator, so n units need n + 1. The old contents are
    // not wanted, so the buffer is freed and allocated again instead of resized, and s must
    // therefore not point into it. The room is set to 0 first, so that a failed allocation leaves
    // a null buffer with no room, which the next use can fill again.
    if (room < n + 1) {
        std::free(buffer);
        room = 0;
        buffer = static_cast<PLang_UChar *>(std::malloc((static_cast<size_t>(n) + 1) * sizeof(PLang_UChar)));
        if (buffer == nullptr)
            return false;
        room = n + 1;
    }
    // An empty value skips the copy, so s may be null when n is 0. The terminator is still
    // written.
    if (n != 0)
        std::memcpy(buffer, s, n * sizeof(PLang_UChar));
    buffer[n] = 0;
    return true;
}

// A short-lived view of one parser: nextEvent makes a new one for each call, so whatever must last
// between events belongs in x or p, not here. nextEvent enters through markup outside the root
// element and through content inside it, and these two pick the method for the construct at the
// position. Methods that return a status report failures by it. peek, getc and lookingAt report a
// reader failure through err instead and leave err alone otherwise.
struct Scanner {
    XmlParser *x;
    PXML_PullParser *p;
    const uint8_t *classes;   // the character-class table

    // --- input -----------------------------------------------------------
    DM_Status refill()
    {
        // Inside an entity the current buffer is replacement text that cannot grow, and the open
        // frames hold a position and an end in the document buffer. Sliding that buffer now would
        // make the saved values wrong.
        if (x->insideEntity || x->inputEnded || x->reader == nullptr)
            return PLANG_OK;
        // Slides the unread units to the front to make room. With position 60,000 and end 65,532
        // it keeps 5, so from is 59,995 and 5,537 units move; the position becomes 5 and the end
        // 5,537. An index taken before a call that may refill is stale afterwards, so callers must
        // start again from x->position.
        uint32_t keep = x->position < kKeepBehind ? x->position : kKeepBehind;
        uint32_t from = x->position - keep;
        uint32_t live = x->end - from;
        if (from > 0 && live > 0)
            std::memmove(x->docBuffer, x->docBuffer + from, live * sizeof(PLang_UChar));
        x->position = keep;
        x->end = live;
        // A reader may deliver less than asked for, so the loop goes on until the buffer is full
        // or the input ends. Success with no units counts as the end too, or the loop would not
        // finish.
        while (x->end < kDataUnits) {
            uint32_t got = 0;
            DM_Status st = PIO_READER_OPS(x->reader)->readUCharArr(x->reader, x->docBuffer + x->end,
                                                                  kDataUnits - x->end, &got);
            // Counted before the status is looked at, so units delivered together with an end or a
            // failure are kept. unitsRead also sets the allowance that chargeExpansion gives to
            // entity text.
            x->end += got;
            x->unitsRead += got;
            if (st == PLANG_E_END_OF_STREAM || (st == PLANG_OK && got == 0)) {
                x->inputEnded = 1;
                break;
            }
            if (st != PLANG_OK) {
                // The zero tail is written on a failure as well, so it follows the data however
                // refill returns.
                std::memset(x->docBuffer + x->end, 0, 4 * sizeof(PLang_UChar));
                return st;
            }
        }
        std::memset(x->docBuffer + x->end, 0, 4 * sizeof(PLang_UChar));
        return PLANG_OK;
    }

    // Unit k ahead of the position, or kEof. Sets *err on a reader failure.
    int32_t peek(uint32_t k, DM_Status *err)
    {
        // Refills only when the wanted unit is not buffered, and computes the index anew
        // afterwards because refill moves the position. Both the end and a reader failure come
        // back as kEof, so a caller that treats them differently must test err first.
        if (x->position + k >= x->end) {
            DM_Status st = refill();
            if (st != PLANG_OK) {
                *err = st;
                return kEof;
            }
            if (x->position + k >= x->end)
                return kEof;
        }
        return x->buffer[x->position + k];
    }

    // The next character with line ends normalised as the options ask.
    int32_t getc(DM_Status *err)
    {
        // Consumes one character. With normalisation on, "\r\n" and a lone "\r" both come back as
        // one "\n" and count as one line. With it off, "\r" is returned as it is and counts as a
        // column, and the line is counted at a following "\n".
        int32_t c = peek(0, err);
        if (c == kEof)
            return kEof;
        x->position++;
        if (c == '\n') {
            x->line++;
            x->column = 1;
        } else if (c == '\r' && p->param.normalizeLineEnds) {
            // The "\n" of a pair may not be buffered yet. Going through peek fetches it, so a pair
            // split between two fills is still folded into one line end.
            if (peek(0, err) == '\n')
                x->position++;
            x->line++;
            x->column = 1;
            return '\n';
        } else {
            x->column++;
        }
        return c;
    }

    // Compares without consuming anything. It stops at the first difference, so it asks for no
    // more input than it needs. False can also mean a reader failure, which is then in err.
    bool lookingAt(const char *s, DM_Status *err)
    {
        for (uint32_t i = 0; s[i] != 0; ++i)
            if (peek(i, err) != static_cast<uint8_t>(s[i]))
                return false;
        return true;
    }

    // Changes neither line nor column and does not check the end. Callers use it for units that
    // peek or lookingAt has just seen, which are therefore buffered.
    void skip(uint32_t n) { x->position += n; }

    // Most calls stand on markup already: that answer is given inline.
    __attribute__((always_inline)) DM_Status skipWs(bool *any = nullptr)
    {
        if (x->position < x->end && !isWs(x->buffer[x->position])) {
            if (any != nullptr)
                *any = false;
            return PLANG_OK;
        }
        return skipWsRun(any);
    }

    // Reached when the position is on white space or the buffered units are used up. The
    // characters go through getc so that lines are counted and line ends folded. The end of input
    // is no error here: the result is PLANG_OK, and the caller finds the end with its next peek.
    __attribute__((noinline)) DM_Status skipWsRun(bool *any)
    {
        DM_Status err = PLANG_OK;
        bool seen = false;
        while (isWs(peek(0, &err))) {
            getc(&err);
            seen = true;
        }
        if (any != nullptr)
            *any = seen;
        return err;
    }

    // --- checks ----------------------------------------------------------
    // Legal characters for the version; a surrogate pair is one character.
    DM_Status checkChars(const PLang_UChar *s, uint32_t n)
    {
        // A unit without the version's bit passes only as the high half of a surrogate pair, and
        // then its low half is stepped over. D83D followed by DE00 passes, but D83D as the last
        // unit fails.
        const uint8_t *t = classes;
        const uint8_t bit = p->version == 1 ? pxml::kChar11 : pxml::kChar10;
        for (uint32_t i = 0; i < n; ++i) {
            PLang_UChar c = s[i];
            if (t[c] & bit)
                continue;
            if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return PXML_E_NOT_WELL_FORMED;
        }
        return PLANG_OK;
    }

    // The table's answers, as the name helpers of the utilities give them.
    bool nameStart(int32_t c)
    {
        // The test c > 0 keeps kEof from indexing the table. The version is looked at on each
        // call, because the XML declaration can change it after scanning has begun.
        return c > 0 && (c == '_' || c == ':' || (classes[c] & (p->version == 1 ? pxml::kNameStart11 : pxml::kLetter10)));
    }
    bool nameChar(int32_t c)
    {
        return c > 0 && (classes[c] & (p->version == 1 ? pxml::kNameChar11 : pxml::kNameChar10));
    }

    // A name into out (replaced); 1032 when the input ends inside it.
    DM_Status readName(UBuf &out)
    {
        // Does not test the first character, so a digit would be taken as the start of a name.
        // Callers check with nameStart beforehand, and processingInstruction does its own check of
        // the target.
        DM_Status err = PLANG_OK;
        out.clear();
        out.set = true;
        for (;;) {
            // Fast path over the buffered units.
            const uint8_t *t = classes;
            const uint8_t bit = p->version == 1 ? pxml::kNameChar11 : pxml::kNameChar10;
            uint32_t i = x->position;
            // Gathers the bits of the units in the run. The result is below 0x80 only if each unit
            // is, so one comparison after the loop tells append whether the run is plain ASCII.
            PLang_UChar seen = 0;   // no name character is 0
            while (i < x->end && (t[x->buffer[i]] & bit))
                seen |= x->buffer[i++];
            if (i > x->position) {
                if (!out.append(x->buffer + x->position, i - x->position, seen < 0x80))
                    return PXML_E_NO_MEMORY;
                x->column += i - x->position;
                x->position = i;
            }
            // The table holds every name character, so a unit inside the
            // data that it refuses ends the name.
            if (i < x->end)
                return PLANG_OK;
            // The run reached the end of the buffered data. peek fetches more and the loop goes on
            // appending to the same out, so a name split between two fills comes out whole.
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            // Replacement text may end with a name, so the end of an entity simply ends the name.
            // At the end of the document the name is cut off.
            if (c == kEof)
                return x->insideEntity ? PLANG_OK : PXML_E_EOF_NAME;
            if (!nameChar(c))
                return PLANG_OK;
        }
    }

    // Everything up to the delimiter (not included, consumed); 1031 at the end.
    DM_Status readUntil(const char *delim, UBuf &out)
    {
        DM_Status err = PLANG_OK;
        out.clear();
        out.set = true;
        const PLang_UChar d0 = static_cast<uint8_t>(delim[0]);
        for (;;) {
            // Copies in bulk up to the first unit that could begin the delimiter. It also stops at
            // "\r", because line ends have to go through getc to be normalised.
            const uint32_t i = pxml::findEither(x->buffer, x->position, x->end, d0, '\r');
            if (i > x->position) {
                if (!out.append(x->buffer + x->position, i - x->position))
                    return PXML_E_NO_MEMORY;
                x->position = i;
            }
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            if (c == kEof)
                return PXML_E_EOF_DELIMITED;
            if (c == d0 && lookingAt(delim, &err)) {
                skip(static_cast<uint32_t>(std::strlen(delim)));
                return PLANG_OK;
            }
            if (err != PLANG_OK)
                return err;
            // A unit that only looked like the delimiter's start is ordinary text and is taken
            // singly. With delimiter "]]>" and input "]]]>", the first "]" does not match and is
            // appended, then the remaining three do, and out holds "]".
            c = getc(&err);
            if (!out.push(static_cast<PLang_UChar>(c)))
                return PXML_E_NO_MEMORY;
        }
    }

    // The closing quote must be the same kind as the opening one, so the other kind may appear in
    // the value. Neither quote is put in out, and both are consumed.
    DM_Status readQuoted(UBuf &out)
    {
        DM_Status err = PLANG_OK;
        int32_t q = peek(0, &err);
        if (q != '"' && q != '\'')
            return err != PLANG_OK ? err : (q == kEof ? PXML_E_EOF_DELIMITED : PXML_E_NOT_WELL_FORMED);
        skip(1);
        return readUntil(q == '"' ? "\"" : "'", out);
    }

    // Consumes the text only when all of it is there. The end-of-input status is given just when
    // nothing is left: for "version", an input that stops after "ver" is reported as not
    // well-formed.
    DM_Status expect(const char *s)
    {
        DM_Status err = PLANG_OK;
        if (lookingAt(s, &err)) {
            skip(static_cast<uint32_t>(std::strlen(s)));
            return PLANG_OK;
        }
        if (err != PLANG_OK)
            return err;
        return peek(0, &err) == kEof ? PXML_E_EOF_DELIMITED : PXML_E_NOT_WELL_FORMED;
    }

    void setName(const PLang_UChar *s, uint32_t n)
    {
        x->name.clear();
        x->name.set = true;
        x->name.append(s, n);
    }

    void clearPrefix()
    {
        if (x->prefix == nullptr)
            return;
        std::free(x->prefix);
        x->prefix = nullptr;
    }

    // Splits the current name into prefix and local name when namespaces are on.
    __attribute__((always_inline)) DM_Status splitCurrentName()
    {
        clearPrefix();
        return p->param.namespaces ? splitPrefixed() : PLANG_OK;
    }

    // For the name "a:b" the prefix "a" passes to x->prefix, which owns it from then on, and the
    // current name becomes "b". Without a prefix the name stays as read. splitCurrentName has
    // already freed the old prefix, so the assignment leaks nothing.
    __attribute__((noinline)) DM_Status splitPrefixed()
    {
        PLang_UChar *prefix = nullptr, *local = nullptr;
        DM_Status st = PXML_PullParser_SplitNSName(x->name.data, &prefix, &local);
        if (st != PLANG_OK)
            return st;
        if (prefix != nullptr) {
            x->prefix = prefix;
            setName(local, ulen(local));
        }
        std::free(local);
        return PLANG_OK;
    }

    // --- prolog, epilog ----------------------------------------------------
    DM_Status xmlDeclaration()
    {
        // Positioned after "<?xml".
        pxml::LocalBuf value;
        // The order is fixed: version must come first, then optionally encoding, then optionally
        // standalone. Anything out of order is left standing and fails at the closing "?>".
        DM_Status st = skipWs();
        if (st == PLANG_OK)
            st = expect("version");
        if (st == PLANG_OK)
            st = equalsAndValue(value);
        if (st != PLANG_OK)
            return st;
        // Stored as 0 for 1.0 and 1 for 1.1. From here on this value selects the bits with which
        // names and characters are tested.
        if (pxml::uequalAscii(value.data, value.len, "1.0"))
            p->version = 0;
        else if (pxml::uequalAscii(value.data, value.len, "1.1"))
            p->version = 1;
        else
            return PXML_E_NOT_WELL_FORMED;
        bool ws = false;
        DM_Status err = PLANG_OK;
        if ((st = skipWs(&ws)) != PLANG_OK)
            return st;
        // White space is required before the keyword, so version="1.0"encoding= is not taken as an
        // encoding and fails at the closing "?>". When there is no encoding, the same ws still
        // serves the test for standalone.
        if (ws && lookingAt("encoding", &err)) {
            skip(8);
            if ((st = equalsAndValue(value)) != PLANG_OK)
                return st;
            uint32_t id = PLANG_CHARSET_UNKNOWN;
            // Only a name that no charset matches makes the document bad;
            // running out of memory while looking it up is said as such.
            if ((st = PLang_CharsetName_getCharsetNameFromUStr(value.data, &id)) != PLANG_OK)
                return st == PLANG_E_NO_MEMORY ? PXML_E_NO_MEMORY : PXML_E_NOT_WELL_FORMED;
            // Only recorded. The reader is already decoding with the charset settled in
            // setInputSource, and nothing here switches it.
            p->declaredCharset = id;
            if ((st = skipWs(&ws)) != PLANG_OK)
                return st;
        }
        if (ws && lookingAt("standalone", &err)) {
            skip(10);
            if ((st = equalsAndValue(value)) != PLANG_OK)
                return st;
            // Held as 1 for yes and 2 for no. With 1, doctype does not open the external DTD.
            if (pxml::uequalAscii(value.data, value.len, "yes"))
                p->standalone = 1;
            else if (pxml::uequalAscii(value.data, value.len, "no"))
                p->standalone = 2;
            else
                return PXML_E_NOT_WELL_FORMED;
            if ((st = skipWs()) != PLANG_OK)
                return st;
        }
        return expect("?>");
    }

    // Shared by the XML declaration and the attributes of a tag. White space is allowed on both
    // sides of the equals sign, and value is replaced.
    DM_Status equalsAndValue(UBuf &value)
    {
        DM_Status st = skipWs();
        if (st == PLANG_OK)
            st = expect("=");
        if (st == PLANG_OK)
            st = skipWs();
        if (st == PLANG_OK)
            st = readQuoted(value);
        return st;
    }

    DM_Status processingInstruction(uint32_t *event)
    {
        // Positioned after "<?".
        DM_Status err = PLANG_OK;
        PLang_UChar four[4];
        // The target is judged from its first four units before it is read. Units past the end of
        // input are given as 0.
        for (uint32_t i = 0; i < 4; ++i) {
            int32_t c = peek(i, &err);
            four[i] = c == kEof ? 0 : static_cast<PLang_UChar>(c);
        }
        if (err != PLANG_OK)
            return err;
        if (PXML_Utils_isValidXMLDeclChar(four)) {
            // While the entity kind is general, the first declaration of this form is a text
            // declaration: it is read past and makes no event. readOn passes this to
            // instructionOrTextDecl, which has the caller's loop go round again. In any other
            // place the same target is refused.
            if (p->entityKind == PXML_ENTITY_GENERAL && !x->textDeclSeen) {
                pxml::LocalBuf skipped;
                DM_Status st = readUntil("?>", skipped);
                skipped.release();
                x->textDeclSeen = 1;
                x->readOn = 1;
                return st;
            }
            return PXML_E_NOT_WELL_FORMED;
        }
        if (!PXML_Utils_isValidPITargetChar(four, p->version))
            return PXML_E_NOT_WELL_FORMED;
        DM_Status st = readName(x->name);
        if (st != PLANG_OK)
            return st;
        clearPrefix();
        // An instruction without data, such as <?a?>, gets an empty text that still counts as set.
        // Otherwise white space must part the target from the data, and that white space is not
        // included in the data.
        if (lookingAt("?>", &err)) {
            skip(2);
            x->text.clear();
            x->text.set = true;
        } else {
            bool ws = false;
            if ((st = skipWs(&ws)) != PLANG_OK)
                return st;
            if (!ws)
                return peek(0, &err) == kEof ? PXML_E_EOF_DELIMITED : PXML_E_NOT_WELL_FORMED;
            if ((st = readUntil("?>", x->text)) != PLANG_OK)
                return st;
            if (p->param.checkWellFormed && (st = checkChars(x->text.data, x->text.len)) != PLANG_OK)
                return st;
        }
        *event = PXML_PROCESSING_INSTRUCTION;
        return PLANG_OK;
    }

    // A text declaration is skipped and the caller reads on.
    DM_Status instructionOrTextDecl(uint32_t *event, bool *again)
    {
        skip(2);
        DM_Status st = processingInstruction(event);
        *again = st == PLANG_OK && x->readOn;
        // Cleared once it has been read, so that a later instruction is not mistaken for a skipped
        // text declaration.
        x->readOn = 0;
        return st;
    }

    // The search stops at the first "--", which must then be followed directly by ">". This
    // refuses both a double hyphen inside the text, as in "a -- b", and an ending of "--->".
    DM_Status comment(uint32_t *event)
    {
        // Positioned after "<!--".
        DM_Status st = readUntil("--", x->text);
        if (st != PLANG_OK)
            return st;
        DM_Status err = PLANG_OK;
        int32_t c = peek(0, &err);
        if (c != '>')
            return err != PLANG_OK ? err : (c == kEof ? PXML_E_EOF_DELIMITED : PXML_E_NOT_WELL_FORMED);
        skip(1);
        if (p->param.checkWellFormed && (st = checkChars(x->text.data, x->text.len)) != PLANG_OK)
            return st;
        *event = PXML_COMMENT;
        return PLANG_OK;
    }

    DM_Status internalSubset()
    {
        // Positioned after "[": raw text up to the closing "]", stepping over
        // quoted strings, processing instructions and comments.
        DM_Status err = PLANG_OK;
        // The subset is kept as written in x->text, delimiters included, because doctype later
        // hands this text to the DTD validator.
        UBuf &out = x->text;
        out.clear();
        out.set = true;
        for (;;) {
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            if (c == kEof)
                return PXML_E_EOF_DELIMITED;
            // Quoted strings, comments and instructions are copied whole, so a "]" inside them
            // does not end the subset. Comments need their own case because an apostrophe in one,
            // as in "don't", would otherwise open a string and swallow what follows.
            const char *until = nullptr;
            uint32_t open = 0;
            if (c == ']') {
                skip(1);
                return PLANG_OK;
            }
            if (c == '"' || c == '\'') {
                until = c == '"' ? "\"" : "'";
                open = 1;
            } else if (lookingAt("<!--", &err)) {
                until = "-->";
                open = 4;
            } else if (lookingAt("<?", &err)) {
                until = "?>";
                open = 2;
            }
            if (until == nullptr) {
                c = getc(&err);
                if (!out.push(static_cast<PLang_UChar>(c)))
                    return PXML_E_NO_MEMORY;
                continue;
            }
            // Direct access to the buffer is fine here, since peek or lookingAt has just brought
            // these units in. readUntil drops the closing delimiter, so it is appended again after
            // the inner text.
            for (uint32_t i = 0; i < open; ++i)
                out.push(x->buffer[x->position + i]);
            skip(open);
            pxml::LocalBuf inner;
            DM_Status st = readUntil(until, inner);
            if (st == PLANG_OK && (!out.append(inner.data, inner.len) ||
                                   !appendAscii(out, until)))
                st = PXML_E_NO_MEMORY;
            inner.release();
            if (st != PLANG_OK)
                return st;
        }
    }

    DM_Status doctype(uint32_t *event)
    {
        // Positioned after "<!D".
        DM_Status st = expect("OCTYPE");
        if (st != PLANG_OK)
            return st;
        // In state 3 the root element has already been closed, so a document type comes too late.
        if (p->parseState == 3)
            return PXML_E_DOCTYPE_PLACE;
        if (p->dtdSeen)
            return PXML_E_SECOND_DOCTYPE;
        bool ws = false;
        if ((st = skipWs(&ws)) != PLANG_OK)
            return st;
        DM_Status err = PLANG_OK;
        if (!ws || !nameStart(peek(0, &err)))
            return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
        if ((st = readName(x->name)) != PLANG_OK)
            return st;
        std::free(x->dtdRootName);
        // Copied before splitCurrentName cuts off the prefix, because startTag compares it with
        // the root element's whole name.
        x->dtdRootName = ucopy(x->name.data, x->name.len);
        if (x->dtdRootName == nullptr)
            return PXML_E_NO_MEMORY;
        if ((st = splitCurrentName()) != PLANG_OK)
            return st;
        // A system id given earlier through setURL is dropped here, even if this declaration names
        // none itself. From now on the document's own declaration decides.
        std::free(x->publicId);
        std::free(x->systemId);
        x->publicId = x->systemId = nullptr;
        x->text.clear();
        if ((st = skipWs(&ws)) != PLANG_OK)
            return st;
        pxml::LocalBuf lit;
        bool external = false;
        if (lookingAt("SYSTEM", &err) || lookingAt("PUBLIC", &err)) {
            // PUBLIC is followed by two literals, the public id and then the system id; SYSTEM is
            // followed by the system id alone. White space is required before each literal.
            bool isPublic = x->buffer[x->position] == 'P';
            skip(6);
            bool w1 = false;
            if ((st = skipWs(&w1)) == PLANG_OK && !w1)
                st = PXML_E_NOT_WELL_FORMED;
            if (st == PLANG_OK && isPublic) {
                if ((st = readQuoted(lit)) == PLANG_OK) {
                    x->publicId = ucopy(lit.data, lit.len);
                    bool w2 = false;
                    if ((st = skipWs(&w2)) == PLANG_OK && !w2)
                        st = PXML_E_NOT_WELL_FORMED;
                }
            }
            if (st == PLANG_OK && (st = readQuoted(lit)) == PLANG_OK)
                x->systemId = ucopy(lit.data, lit.len);
            lit.release();
            if (st != PLANG_OK)
                return st;
            external = true;
            if ((st = skipWs()) != PLANG_OK)
                return st;
        }
        int32_t c = peek(0, &err);
        if (err != PLANG_OK)
            return err;
        bool subset = false;
        if (c == '[') {
            skip(1);
            subset = true;
            if ((st = internalSubset()) != PLANG_OK)
                return st;
            if ((st = skipWs()) != PLANG_OK)
                return st;
            c = peek(0, &err);
        }
        if (c != '>')
            return c == kEof ? PXML_E_EOF_DELIMITED : PXML_E_NOT_WELL_FORMED;
        skip(1);
        // Set once the declaration has been read to its ">", before a DTD is opened. It makes a
        // second declaration an error and keeps startTag from looking for the DTD named by setURL.
        p->dtdSeen = 1;
        PXML_Resolver resolve = p->resolver != nullptr ? p->resolver : PXML_LocalResolver_resolve;
        // If the external DTD is passed over, for example because the document says
        // standalone="yes", the branch below can still use an internal subset by itself.
        if (p->param.validation != 0 && external && p->standalone != 1 && x->systemId != nullptr) {
            // The DTD is opened only by the resolver, and only when validation
            // was asked for; the validators take the reader from here.
            PIO_Reader *dtd = nullptr;
            st = resolve(p->charset, p->localDirectory, x->systemId, &dtd);
            if (st != PLANG_OK)
                return st;
            // joinSubset replaces dtd with a reader over both texts and destroys the external one
            // whether it succeeds or not, so nothing is left to free on this return.
            if (subset && (st = joinSubset(&dtd)) != PLANG_OK)
                return st;
            if ((st = adoptDtd(dtd, resolve)) != PLANG_OK)
                return st;
        } else if (p->param.validation != 0 && subset && x->text.len > 0) {
            PIO_Reader *dtd = nullptr;
            if ((st = PIO_PUCharArrayReader_createPUCharArrayReader(x->text.data, x->text.len, 1, &dtd)) != PLANG_OK)
                return st;
            if ((st = adoptDtd(dtd, resolve)) != PLANG_OK)
                return st;
        }
        *event = PXML_DOCDECL;
        return PLANG_OK;
    }

    DM_Status markup(uint32_t *event)
    {
        DM_Status err = PLANG_OK;
        // The first call reads only a byte order mark and the XML declaration, and reports the
        // start of the document even when neither is there. An empty input therefore gives a start
        // event first and fails on the next call.
        if (!x->markupStarted) {
            x->markupStarted = 1;
            if (peek(0, &err) == 0xFEFF)
                skip(1);
            // The white space after the five characters is part of the test. Without it
            // <?xml-stylesheet would be taken for the declaration.
            if (lookingAt("<?xml", &err) && isWs(peek(5, &err))) {
                skip(5);
                DM_Status st = xmlDeclaration();
                if (st != PLANG_OK)
                    return st;
            }
            if (err != PLANG_OK)
                return err;
            *event = PXML_START_DOCUMENT;
            return PLANG_OK;
        }
        // Goes round again after a skipped comment or text declaration. White space outside the
        // root element is passed over without an event.
        for (;;) {
            DM_Status st = skipWs();
            if (st != PLANG_OK)
                return st;
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            // The input may end here only after the root element has been closed. In the prolog it
            // means that there was no root at all.
            if (c == kEof) {
                if (p->parseState == 3) {
                    *event = PXML_END_DOCUMENT;
                    return PLANG_OK;
                }
                return PXML_E_NOT_WELL_FORMED;
            }
            if (c != '<')
                return PXML_E_NOT_WELL_FORMED;
            int32_t c2 = peek(1, &err);
            if (c2 == '?') {
                bool again = false;
                if ((st = instructionOrTextDecl(event, &again)) != PLANG_OK || !again)
                    return st;
                continue;
            }
            if (c2 == '!') {
                int32_t c3 = peek(2, &err);
                if (c3 == '-') {
                    skip(3);
                    if ((st = skipWs()) != PLANG_OK)
                        return st;
                    if ((st = expect("-")) != PLANG_OK)
                        return st;
                    if ((st = comment(event)) != PLANG_OK)
                        return st;
                    if (p->param.skipComments)
                        continue;
                    return PLANG_OK;
                }
                if (c3 == 'D') {
                    skip(3);
                    return doctype(event);
                }
                return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
            }
            if (nameStart(c2)) {
                if (p->parseState == 3)
                    return PXML_E_SECOND_ROOT;
                skip(1);
                // Set before the tag is read, so that later calls of nextEvent go to content. In
                // the epilog a further element was refused just above.
                p->parseState = 2;
                return startTag(event);
            }
            return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
        }
    }

    // --- tags --------------------------------------------------------------
    // Element records with their name buffers are kept for the next elements.
    pxml::ElementSlot *takeElementRecord()
    {
        // A spare record is unlinked here before its buffer is resized, so the failure path can
        // free it without leaving a dangling link in the spare list.
        pxml::ElementSlot *e = x->spareSlots;
        if (e != nullptr)
            x->spareSlots = e->nextSpare;
        else if ((e = static_cast<pxml::ElementSlot *>(std::calloc(1, sizeof(pxml::ElementSlot)))) == nullptr)
            return nullptr;
        // The capacity counts the terminator and starts at 32 units, so short names share one
        // size. A name of 5 units gets 32, one of 40 gets 41. For a new record localName is null
        // and realloc acts as an allocation.
        if (e->capacity < x->name.len + 1) {
            uint32_t want = x->name.len + 1 < 32 ? 32 : x->name.len + 1;
            auto *n = static_cast<PLang_UChar *>(std::realloc(e->info.localName, want * sizeof(PLang_UChar)));
            if (n == nullptr) {
                std::free(e->info.localName);
                std::free(e);
                return nullptr;
            }
            e->info.localName = n;
            e->capacity = want;
        }
        std::memcpy(e->info.localName, x->name.get(), x->name.len * sizeof(PLang_UChar));
        e->info.localName[x->name.len] = 0;
        // The name has already been split, so with namespaces on this is the length of the local
        // part. endTag compares lengths first and then the units.
        e->length = x->name.len;
        e->info.prefix = nullptr;
        return e;
    }

    void giveElementRecord(pxml::ElementSlot *e)
    {
        // The prefix is a separate string and is freed, while the name buffer stays with the
        // record for the next element.
        std::free(e->info.prefix);
        e->info.prefix = nullptr;
        e->nextSpare = x->spareSlots;
        x->spareSlots = e;
    }

    // The slot's own link goes on the stack, so a push allocates nothing.
    void pushElement(pxml::ElementSlot *e)
    {
        PUtil_LLStack *st = p->elementStack;
        // The link points to the info member, and popElement and endTag cast that pointer back to
        // the whole slot. This holds only while info is the first member of ElementSlot.
        e->link.element = &e->info;
        e->link.next = st->top;
        st->top = &e->link;
        st->size++;
    }

    pxml::ElementSlot *popElement()
    {
        // The stack must not be empty, since top is read without a test; the caller looks at the
        // size first. Nothing is freed here, because the link is part of the record that is
        // returned.
        PUtil_LLStack *st = p->elementStack;
        PUtil_LinkNode *n = st->top;
        st->top = n->next;
        st->size--;
        return static_cast<pxml::ElementSlot *>(n->element);
    }

    // The attribute records go; the list itself is kept for the next tag.
    void dropAttributes()
    {
        PUtil_ArrayList *list = p->attributeList;
        p->attributeList = nullptr;
        // Most tags have no attribute: nothing to give back then.
        if (list == nullptr || list->size != 0 || x->attrLive != 0)
            emptyAttributes(x, list);
        if (list == nullptr)
            return;
        // One list at most waits for reuse, so a second one is destroyed. The records have been
        // taken out by emptyAttributes before this point, so a waiting list is empty.
        if (x->spareAttributes != nullptr) {
            PXML_PullParser_destroyAttributeList(list);
            return;
        }
        x->spareAttributes = list;
    }

    // The next slot's record (a spare one, or a new one) with the name and
    // value read; the caller lists it and counts it live, or leaves it
    // spare on a failure.
    DM_Status fillAttribute(const UBuf &an, const UBuf &av, PXML_AttrInfo **out)
    {
        // Slots below attrLive belong to attributes of the current tag, those from attrLive up to
        // attrSlotCount are spare. A new record is made only when no spare is left. The slot array
        // grows to 8, 16, 32 and so on.
        if (x->attrLive == x->attrSlotCount) {
            if (x->attrSlotCount == x->attrSlotRoom) {
                const uint32_t room = x->attrSlotRoom < 8 ? 8 : x->attrSlotRoom * 2;
                auto *grown = static_cast<pxml::AttrSlot *>(std::realloc(x->attrSlots, room * sizeof(pxml::AttrSlot)));
                if (grown == nullptr)
                    return PXML_E_NO_MEMORY;
                // The array may move when it grows. The attribute list is not affected, because it
                // holds the record pointers and not the slots, and the slot reference below is
                // taken after the growth.
                x->attrSlots = grown;
                x->attrSlotRoom = room;
            }
            auto *a = static_cast<PXML_AttrInfo *>(std::calloc(1, sizeof(PXML_AttrInfo)));
            if (a == nullptr)
                return PXML_E_NO_MEMORY;
            x->attrSlots[x->attrSlotCount++] = pxml::AttrSlot{a, 0, 0};
        }
        pxml::AttrSlot &slot = x->attrSlots[x->attrLive];
        PXML_AttrInfo *a = slot.info;
        if (!fitUnits(a->value, slot.valueRoom, av.data, av.len))
            return PXML_E_NO_MEMORY;
        DM_Status st = PLANG_OK;
        if (p->param.namespaces) {
            // Splitting delivers a newly allocated local name, so the old buffer goes and the room
            // is worked out again from the new string. Without namespaces the existing buffer is
            // reused when it is large enough.
            std::free(a->localName);
            a->localName = nullptr;
            slot.nameRoom = 0;
            st = PXML_PullParser_SplitNSName(an.data, &a->prefix, &a->localName);
            if (a->localName != nullptr)
                slot.nameRoom = ulen(a->localName) + 1;
            if (st == PLANG_OK && a->localName == nullptr)
                st = PXML_E_NO_MEMORY;
        } else if (!fitUnits(a->localName, slot.nameRoom, an.data, an.len)) {
            st = PXML_E_NO_MEMORY;
        }
        // Normalising comes before expansion, so characters brought in by references do not pass
        // through it.
        if (st == PLANG_OK && p->param.normalizeAttrValues)
            st = PXML_PullParser_normalizeAttrValue(&a->value);
        if (st == PLANG_OK && p->param.expandAttrEntities) {
            // A changed pointer means that expansion put another buffer in place. The recorded
            // room belonged to the old one, so it is set to what the new string surely has, its
            // length and the terminator.
            const PLang_UChar *before = a->value;
            st = PXML_Pullparser_replaceEntity(p, &a->value);
            if (a->value != before)
                slot.valueRoom = a->value != nullptr ? ulen(a->value) + 1 : 0;
        }
        if (st == PLANG_OK)
            a->valueLength = ulen(a->value);
        if (st != PLANG_OK) {
            // Spare again: what the failed steps left goes.
            std::free(a->prefix);
            std::free(a->nsName);
            a->prefix = a->nsName = nullptr;
            return st;
        }
        *out = a;
        return PLANG_OK;
    }

    DM_Status addNamespace(PXML_AttrInfo *a)
    {
        // Recognises xmlns="..." by a local name without prefix, and xmlns:p="..." by the prefix,
        // where the local name is the prefix being declared. Other attributes pass through with
        // PLANG_OK.
        bool isDefault = a->prefix == nullptr && pxml::uequalAscii(a->localName, ulen(a->localName), "xmlns");
        bool isPrefixed = a->prefix != nullptr && pxml::uequalAscii(a->prefix, ulen(a->prefix), "xmlns");
        if (!isDefault && !isPrefixed)
            return PLANG_OK;
        if (isPrefixed && pxml::isReservedPrefix(a->localName, ulen(a->localName)))
            return PXML_E_NOT_WELL_FORMED;
        auto *ns = static_cast<PXML_NameSpaceInfo *>(std::calloc(1, sizeof(PXML_NameSpaceInfo)));
        if (ns == nullptr)
            return PXML_E_NO_MEMORY;
        // The declaration gets its own copies, because the attribute's buffers are reused for
        // later tags. A default declaration has no prefix, so a null prefix is a failed copy only
        // in the other case.
        ns->prefix = isPrefixed ? ucopyz(a->localName) : nullptr;
        ns->nsName = ucopyz(a->value);
        ns->elementName = ucopy(x->name.data, x->name.len);
        ns->isDefault = isDefault ? 1 : 0;
        if ((isPrefixed && ns->prefix == nullptr) || ns->nsName == nullptr || ns->elementName == nullptr) {
            pxml_destroyNameSpaceInfo(ns);
            return PXML_E_NO_MEMORY;
        }
        return pxml::nsAdd(p, ns);
    }

    DM_Status attributeValue(UBuf &v)
    {
        // Checks the value without changing it: no "<", and a ";" after the last "&". In "x&#65;y"
        // the "&" is at 1 and the ";" at 5, so the three units "#65" are tested as a character
        // reference. A named entity is not looked up here.
        bool amp = false;
        uint32_t at = 0;
        for (uint32_t i = 0; i < v.len; ++i) {
            if (v.data[i] == '<')
                return PXML_E_NOT_WELL_FORMED;
            if (v.data[i] == '&') {
                amp = true;
                at = i;
            } else if (v.data[i] == ';' && amp) {
                amp = false;
                // A kept reference still has to name a character, or the
                // value carries it to whoever expands it later.
                PLang_UChar units[2];
                uint32_t count = 0;
                DM_Status st = PLANG_OK;
                if (v.data[at + 1] == '#' &&
                    (st = pxml_charRefValue(v.data + at + 1, i - at - 1, p->version, units, &count)) != PLANG_OK)
                    return st;
            }
        }
        if (amp)
            return PXML_E_NOT_WELL_FORMED;
        if (p->param.checkWellFormed)
            return checkChars(v.data, v.len);
        return PLANG_OK;
    }

    // The DTD validator reads the DTD and owns its reader from here on; its
    // entities go through the same expansion allowance as any other.
    DM_Status adoptDtd(PIO_Reader *dtd, PXML_Resolver resolve)
    {
        // A validator already in place is kept, and the reader just opened is destroyed. A null
        // reader means there is no DTD text and is no error.
        if (dtd == nullptr || p->validator != nullptr) {
            if (dtd != nullptr)
                PIO_READER_OPS(dtd)->destroy(dtd);
            return PLANG_OK;
        }
        PXML_Validator *v = nullptr;
        DM_Status st = PXML_Validator_CreateValidator(PXML_VALIDATOR_DTD, p->localDirectory, resolve, p->charset,
                                                      p->version == 1 ? 1 : 0, nullptr, dtd, p->memoryPool, &v);
        if (st != PLANG_OK)
            return st;
        p->validator = v;
        // An entity source set by the caller has precedence over the DTD. Using the validator as
        // the context lets freeInput recognise this link and drop it together with the validator.
        if (x->entitySource == nullptr) {
            x->entitySource = PXML_DTD_getEntity_FI;
            x->entitySourceContext = v;
        }
        return PLANG_OK;
    }

    // The external DTD's text followed by the internal subset (in x->text),
    // read through one character-array reader that replaces *dtd.
    DM_Status joinSubset(PIO_Reader **dtd)
    {
        pxml::LocalBuf all;
        PLang_UChar chunk[512];
        DM_Status st = PLANG_OK;
        for (;;) {
            uint32_t got = 0;
            st = PIO_READER_OPS(*dtd)->readUCharArr(*dtd, chunk, 512, &got);
            // The units are appended before the status is tested, so a last piece that arrives
            // along with the end of the stream is not lost.
            if (got > 0 && !all.append(chunk, got))
                st = PXML_E_NO_MEMORY;
            if (st == PLANG_E_END_OF_STREAM || (st == PLANG_OK && got == 0)) {
                st = PLANG_OK;
                break;
            }
            if (st != PLANG_OK)
                break;
        }
        PIO_READER_OPS(*dtd)->destroy(*dtd);
        *dtd = nullptr;
        if (st == PLANG_OK && !all.append(x->text.data, x->text.len))
            st = PXML_E_NO_MEMORY;
        // If both texts are empty no reader is made and *dtd stays null, which adoptDtd accepts as
        // nothing to read.
        if (st == PLANG_OK && all.len > 0)
            st = PIO_PUCharArrayReader_createPUCharArrayReader(all.data, all.len, 1, dtd);
        all.release();
        return st;
    }

    DM_Status startTag(uint32_t *event)
    {
        // Positioned at the name.
        DM_Status st = readName(x->name);
        if (st != PLANG_OK)
            return st;
        DM_Status err = PLANG_OK;
        int32_t c = peek(0, &err);
        if (err != PLANG_OK)
            return err;
        // A name has to be followed by white space, ">" or "/". The end of input here counts as an
        // end inside the name.
        if (!(isWs(c) || c == '>' || c == '/'))
            return c == kEof ? PXML_E_EOF_NAME : PXML_E_NOT_WELL_FORMED;
        // Holds for the root element only. The comparison comes before the split, so a prefix has
        // to match the one written in the document type declaration.
        if (p->depth == 0 && x->dtdRootName != nullptr &&
            !(x->name.len == ulen(x->dtdRootName) &&
              std::memcmp(x->name.data, x->dtdRootName, x->name.len * sizeof(PLang_UChar)) == 0))
            return PXML_E_NOT_WELL_FORMED;
        if (p->depth == 0 && p->param.validation == 2 && p->localDirectory != nullptr && p->validator == nullptr &&
            !p->dtdSeen && x->systemId != nullptr) {
            // A DTD named by setURL is looked for only inside the local directory.
            p->resolver = PXML_LocalResolver_resolve;
            PIO_Reader *dtd = nullptr;
            if ((st = PXML_LocalResolver_resolve(p->charset, p->localDirectory, x->systemId, &dtd)) != PLANG_OK)
                return st;
            if ((st = adoptDtd(dtd, PXML_LocalResolver_resolve)) != PLANG_OK)
                return st;
            p->dtdSeen = 1;
        }
        p->depth++;
        if ((st = splitCurrentName()) != PLANG_OK)
            return st;
        // The record is what endTag compares the closing name with. An empty element gets one too,
        // and afterEndTag removes it in the same way.
        if (p->param.checkWellFormed) {
            pxml::ElementSlot *e = takeElementRecord();
            if (e == nullptr)
                return PXML_E_NO_MEMORY;
            e->info.prefix = ucopyz(x->prefix);
            if (x->prefix != nullptr && e->info.prefix == nullptr) {
                giveElementRecord(e);
                return PXML_E_NO_MEMORY;
            }
            pushElement(e);
        }
        // The last tag's list becomes the spare and is taken straight back below, so a new list is
        // created only while the parser has none.
        dropAttributes();
        p->attributeList = nullptr;
        p->attributeCount = 0;
        if (x->spareAttributes != nullptr) {
            p->attributeList = x->spareAttributes;
            x->spareAttributes = nullptr;
        } else if (PUtil_ArrayList_createArrayList(4, nullptr, nullptr, &p->attributeList) != PLANG_OK) {
            return PXML_E_NO_MEMORY;
        }
        UBuf &an = x->attrName, &av = x->attrValue;
        for (;;) {
            bool ws = false;
            if ((st = skipWs(&ws)) != PLANG_OK)
                break;
            c = peek(0, &err);
            // peek gives kEof for a reader failure as well, so err is tested before c is looked
            // at.
            if ((st = err) != PLANG_OK)
                break;
            if (c == '>') {
                skip(1);
                break;
            }
            // The ">" must follow at once. pendingEnd then makes content deliver the end tag later
            // without reading any input.
            if (c == '/') {
                skip(1);
                if ((st = expect(">")) == PLANG_OK)
                    p->pendingEnd = 1;
                break;
            }
            if (c == kEof) {
                st = PXML_E_EOF_DELIMITED;
                break;
            }
            // Each attribute needs white space before it, so a="1"b="2" is refused at b. With a
            // limit of 10, the eleventh attribute fails before its name is read.
            if (!ws || !nameStart(c) || p->attributeCount >= p->param.maxAttributes) {
                st = PXML_E_NOT_WELL_FORMED;
                break;
            }
            if ((st = readName(an)) != PLANG_OK || (st = equalsAndValue(av)) != PLANG_OK)
                break;
            if ((st = attributeValue(av)) != PLANG_OK)
                break;
            PXML_AttrInfo *a = nullptr;
            if ((st = fillAttribute(an, av, &a)) != PLANG_OK)
                break;
            if (PUtil_ArrayList_add(p->attributeList, a) != PLANG_OK) {
                // The record is not live yet and stays a spare slot. Its prefix is freed because
                // fillAttribute overwrites that pointer without freeing it.
                std::free(a->prefix);
                a->prefix = nullptr;
                st = PXML_E_NO_MEMORY;
                break;
            }
            // Raised only after the record is in the list, so slot i and list item i stay the same
            // record, as emptyAttributes expects.
            x->attrLive++;
            p->attributeCount++;
            if (p->param.namespaces && (st = addNamespace(a)) != PLANG_OK)
                break;
        }
        if (st != PLANG_OK)
            return st;
        // Prefixes are looked up after the whole tag has been read, because a declaration may come
        // after its use, as in <a p:x="1" xmlns:p="u">. An attribute without a prefix gets no
        // namespace, not even the default one.
        if (p->param.namespaces) {
            for (uint32_t i = 0; i < p->attributeList->size; ++i) {
                auto *a = static_cast<PXML_AttrInfo *>(p->attributeList->items[i]);
                if (a->prefix == nullptr || pxml::uequalAscii(a->prefix, ulen(a->prefix), "xmlns") ||
                    pxml::uequalAscii(a->prefix, ulen(a->prefix), "xml"))
                    continue;
                if ((st = PXML_PullParser_getURI(p, a->prefix, &a->nsName)) != PLANG_OK)
                    return st;
            }
        }
        if (p->attributeList->size > 1 && p->param.checkWellFormed &&
            (st = checkDuplicateAttributes(p->attributeList)) != PLANG_OK)
            return st;
        // The lookup only proves that the element's prefix is declared, so the result is freed
        // again. It waits until the tag's own declarations have been added.
        if (x->prefix != nullptr) {
            PLang_UChar *uri = nullptr;
            if ((st = PXML_PullParser_getURI(p, x->prefix, &uri)) != PLANG_OK)
                return st;
            if (uri == nullptr)
                return PXML_E_PREFIX;
            std::free(uri);
        }
        // A schema is chosen once, at the root, and only if a DTD has not supplied the validator
        // already. schemaActive then tells content that it may ask for default element values.
        if (p->depth == 1 && p->validator == nullptr && p->param.validation == 2) {
            if ((st = PXML_Validator_selectSchema(p)) != PLANG_OK)
                return st;
            x->schemaActive = p->validator != nullptr;
        }
        *event = PXML_START_TAG;
        return PLANG_OK;
    }

    DM_Status endTag(uint32_t *event)
    {
        // Positioned after "</".
        DM_Status err = PLANG_OK;
        if (!nameStart(peek(0, &err)))
            return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
        DM_Status st = readName(x->name);
        if (st == PLANG_OK)
            st = skipWs();
        if (st == PLANG_OK)
            st = expect(">");
        if (st == PLANG_OK)
            st = splitCurrentName();
        if (st != PLANG_OK)
            return st;
        if (p->param.checkWellFormed) {
            // The records' own links make the stack: its top is read as
            // pushElement wrote it.
            if (p->elementStack == nullptr || p->elementStack->size == 0 || p->elementStack->top == nullptr)
                return PXML_E_STATE;
            auto *e = static_cast<pxml::ElementSlot *>(p->elementStack->top->element);
            // Local name and prefix are compared separately, since both were split the same way at
            // the start tag. The record is only read here and stays on the stack until
            // afterEndTag.
            if (!(x->name.len == e->length &&
                  std::memcmp(e->info.localName, x->name.data, x->name.len * sizeof(PLang_UChar)) == 0) ||
                !pxml::uequal(e->info.prefix, x->prefix))
                return PXML_E_NOT_WELL_FORMED;
        }
        *event = PXML_END_TAG;
        return PLANG_OK;
    }

    // The work an end tag leaves for the following call.
    DM_Status afterEndTag()
    {
        // This waits for the call after the end tag, so that the element's name, prefix and
        // namespaces can still be read while the end tag is the current event. content tests
        // parseState right after it to see whether the root has closed.
        DM_Status st = pxml::nsLeaveElement(p);
        if (st != PLANG_OK)
            return st;
        if (p->param.checkWellFormed && p->elementStack != nullptr && p->elementStack->size > 0) {
            giveElementRecord(popElement());
        }
        dropAttributes();
        p->attributeList = nullptr;
        p->attributeCount = 0;
        x->name.clear();
        clearPrefix();
        return PLANG_OK;
    }

    // --- content -----------------------------------------------------------
    DM_Status reference(uint32_t *event)
    {
        // Positioned after "&".
        DM_Status err = PLANG_OK;
        DM_Status st = PLANG_OK;
        clearPrefix();
        if (peek(0, &err) == '#') {
            skip(1);
            // For "&#65;" the name becomes "65" without the "#". The entity kind is what tells it
            // from a named reference.
            if ((st = readUntil(";", x->name)) != PLANG_OK)
                return st;
            if ((st = PXML_PullParser_checkCharEntity(x->name.data)) != PLANG_OK)
                return st;
            pxml::LocalBuf full;
            // The "#" is put back because pxml_charRefValue expects it. The value is thrown away:
            // a reference to a character that is not allowed should fail now, and expandEntity
            // works the value out again if it is asked to.
            full.push('#');
            full.append(x->name.data, x->name.len);
            PLang_UChar units[2];
            uint32_t count = 0;
            st = pxml_charRefValue(full.data, full.len, p->version, units, &count);
            full.release();
            if (st != PLANG_OK)
                return st;
            p->entityKind = PXML_ENTITY_CHAR;
        } else {
            if (!nameStart(peek(0, &err)))
                return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
            if ((st = readName(x->name)) != PLANG_OK || (st = skipWs()) != PLANG_OK || (st = expect(";")) != PLANG_OK)
                return st;
            PLang_UChar one = 0;
            if (pxml_predefinedValue(x->name.data, x->name.len, &one) == PLANG_OK) {
                p->entityKind = PXML_ENTITY_PREDEFINED;
            } else {
                p->entityKind = PXML_ENTITY_GENERAL;
                // An HTML name is rewritten as a decimal character reference. "copy" is entry 9,
                // so the code is 169, the name becomes "169" and expandEntity handles it just like
                // "&#169;". The codes run from 160 to 255, so there are always three digits.
                if (p->param.htmlEntities)
                    for (uint32_t i = 0; i < 96; ++i)
                        if (pxml::uequalAscii(x->name.data, x->name.len, kHtmlLat1[i])) {
                            char digits[4];
                            uint32_t code = 160 + i;
                            digits[0] = static_cast<char>('0' + code / 100);
                            digits[1] = static_cast<char>('0' + code / 10 % 10);
                            digits[2] = static_cast<char>('0' + code % 10);
                            digits[3] = 0;
                            x->name.clear();
                            x->name.set = true;
                            for (int k = 0; k < 3; ++k)
                                x->name.push(static_cast<PLang_UChar>(digits[k]));
                            p->entityKind = PXML_ENTITY_CHAR;
                            break;
                        }
            }
        }
        // Notes that an end event is owed. If the caller does not expand the reference, the next
        // call of content delivers it; expandEntity clears the flag instead.
        x->afterEntityRef = 1;
        *event = PXML_ENTITY_REF;
        return PLANG_OK;
    }

    // Used when white space is not to be part of text, so a run of it becomes an event of its own.
    // Going through getc folds line ends before they are stored.
    DM_Status whiteSpace(uint32_t *event)
    {
        DM_Status err = PLANG_OK;
        x->text.clear();
        x->text.set = true;
        while (isWs(peek(0, &err))) {
            int32_t c = getc(&err);
            if (!x->text.push(static_cast<PLang_UChar>(c)))
                return PXML_E_NO_MEMORY;
        }
        if (err != PLANG_OK)
            return err;
        *event = PXML_IGNORABLE_WHITESPACE;
        return PLANG_OK;
    }

    DM_Status text(uint32_t *event)
    {
        DM_Status err = PLANG_OK;
        UBuf &out = x->text;
        out.clear();
        out.set = true;
        // In mode 0 a reference is an event of its own and ends the text. In the other modes "&"
        // is kept as text, and for mode 2 nextEvent expands the references afterwards.
        const bool stopAmp = p->param.entityMode == 0;
        const bool stopWs = !p->param.whiteSpaceInText;
        const bool check = p->param.checkWellFormed != 0;
        const bool normalize = p->param.normalizeLineEnds != 0;
        const uint8_t *t = classes;
        const uint8_t charBit = p->version == 1 ? pxml::kChar11 : pxml::kChar10;
        for (;;) {
            const PLang_UChar *b = x->buffer;
            // Plain units: no stop character, no line end to fold, no check needed.
            const uint32_t i = pxml::plainTextEnd(b, x->position, x->end, stopAmp, stopWs);
            if (i > x->position) {
                if (!out.append(b + x->position, i - x->position, true))
                    return PXML_E_NO_MEMORY;
                x->position = i;
            }
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            // The stop character stays unread, and the next call of content begins on it. content
            // does not call this method on a stop character, so at least one unit is taken.
            if (c == kEof || c == '<' || (c == '&' && stopAmp))
                break;
            if (stopWs && isWs(c))
                break;
            // With checking on, "]]>" may not stand in text. A lone "]" or "]]" followed by
            // something else is ordinary and is taken one unit at a time.
            if (c == ']') {
                if (check && peek(1, &err) == ']' && peek(2, &err) == '>')
                    return PXML_E_NOT_WELL_FORMED;
                skip(1);
                out.push(']');
                continue;
            }
            if (c == '\r' && normalize) {
                getc(&err);
                out.push('\n');
                continue;
            }
            if (c == '\n' || c == '\t' || c == '\r') {
                if (stopWs)
                    break;
                getc(&err);
                out.push(static_cast<PLang_UChar>(c));
                continue;
            }
            if (check && !(t[c] & charBit)) {
                // Surrogates come as pairs. The low half is fetched through peek, so a pair split
                // between two fills is still found, while a half standing alone is refused.
                if (c >= 0xD800 && c <= 0xDBFF) {
                    int32_t lo = peek(1, &err);
                    if (lo >= 0xDC00 && lo <= 0xDFFF) {
                        out.push(static_cast<PLang_UChar>(c));
                        out.push(static_cast<PLang_UChar>(lo));
                        skip(2);
                        continue;
                    }
                }
                return PXML_E_NOT_WELL_FORMED;
            }
            skip(1);
            out.push(static_cast<PLang_UChar>(c));
        }
        *event = PXML_TEXT;
        return PLANG_OK;
    }

    DM_Status content(uint32_t *event)
    {
        DM_Status st = PLANG_OK;
        if (p->pendingEnd && x->schemaActive && p->validator != nullptr && p->param.validation == 2 &&
            !x->defaultValuePending) {
            // An empty element's schema default arrives as its text.
            PLang_UChar *value = nullptr;
            auto *v = static_cast<PXML_Validator *>(p->validator);
            if ((st = v->ops->getDefaultElementValue(v, nullptr, &value)) != PLANG_OK)
                return st;
            if (value != nullptr) {
                // Makes sure the default is delivered once. For <a/> with the default "x" the
                // events are start tag, text "x", end tag; pendingEnd stays set during the text,
                // so the next call goes on to the end tag.
                x->defaultValuePending = 1;
                x->text.clear();
                x->text.set = true;
                bool ok = x->text.append(value, ulen(value));
                std::free(value);
                if (!ok)
                    return PXML_E_NO_MEMORY;
                *event = PXML_TEXT;
                return PLANG_OK;
            }
        }
        // Comes before the test for a previous end tag, because here the current event is still
        // the start tag or the default text. The end tag reported now gets its clean-up from
        // afterEndTag on the following call.
        if (p->pendingEnd) {
            p->pendingEnd = 0;
            x->defaultValuePending = 0;
            dropAttributes();
            p->attributeList = nullptr;
            p->attributeCount = 0;
            *event = PXML_END_TAG;
            return PLANG_OK;
        }
        if (p->eventType == PXML_END_TAG) {
            if ((st = afterEndTag()) != PLANG_OK)
                return st;
            if (p->parseState == 3)
                return markup(event);
        }
        // The reference was reported but not expanded, so its end follows directly and the
        // document goes on behind the ";".
        if (x->afterEntityRef) {
            x->afterEntityRef = 0;
            p->entityKind = PXML_ENTITY_NONE;
            *event = PXML_END_ENTITY_REF;
            return PLANG_OK;
        }
        for (;;) {
            DM_Status err = PLANG_OK;
            int32_t c = peek(0, &err);
            if (err != PLANG_OK)
                return err;
            if (c == kEof) {
                // The replacement text is used up. Leaving it returns to the text around the
                // reference and reports the end of the entity.
                if (x->insideEntity)
                    return popEntity(event);
                return PXML_E_NOT_WELL_FORMED;   // elements still open
            }
            // The value of a character or predefined reference is always text. Without this case
            // the "<" from "&lt;" would be scanned as the start of a tag.
            if (x->insideEntity && (p->entityKind == PXML_ENTITY_CHAR || p->entityKind == PXML_ENTITY_PREDEFINED)) {
                x->text.clear();
                x->text.set = true;
                x->text.append(x->buffer + x->position, x->end - x->position);
                x->position = x->end;
                *event = PXML_TEXT;
                return PLANG_OK;
            }
            if (c == '&' && p->param.entityMode == 0) {
                skip(1);
                return reference(event);
            }
            if (isWs(c) && !p->param.whiteSpaceInText)
                return whiteSpace(event);
            if (c != '<')
                return text(event);
            int32_t c2 = peek(1, &err);
            if (c2 == '?') {
                bool again = false;
                if ((st = instructionOrTextDecl(event, &again)) != PLANG_OK || !again)
                    return st;
                continue;
            }
            if (c2 == '!') {
                if (lookingAt("<![CDATA[", &err)) {
                    skip(9);
                    if ((st = readUntil("]]>", x->text)) != PLANG_OK)
                        return st;
                    if (p->param.checkWellFormed && (st = checkChars(x->text.data, x->text.len)) != PLANG_OK)
                        return st;
                    *event = PXML_CDSECT;
                    return PLANG_OK;
                }
                if (lookingAt("<!--", &err)) {
                    skip(4);
                    if ((st = comment(event)) != PLANG_OK)
                        return st;
                    if (p->param.skipComments)
                        continue;
                    return PLANG_OK;
                }
                return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
            }
            if (c2 == '/') {
                skip(2);
                return endTag(event);
            }
            if (nameStart(c2)) {
                skip(1);
                return startTag(event);
            }
            return err != PLANG_OK ? err : PXML_E_NOT_WELL_FORMED;
        }
    }

    DM_Status popEntity(uint32_t *event)
    {
        void *top = nullptr;
        if (PUtil_LLStack_pop(x->entityStack, &top) != PLANG_OK)
            return PXML_E_STATE;
        auto *f = static_cast<PXML_EntityFrame *>(top);
        // While an entity is open the current buffer is its replacement text, so it can be freed.
        // The frame's buffer, which is the document's or that of an outer entity, takes over at
        // the saved position, just behind the reference.
        std::free(x->buffer);
        x->buffer = f->buffer;
        x->position = f->position;
        x->end = f->end;
        p->entityKind = f->kindToRestore == PXML_ENTITY_GENERAL ? PXML_ENTITY_GENERAL : PXML_ENTITY_NONE;
        // The frame is already off the stack, so any remaining size means that an outer entity is
        // still being read.
        x->insideEntity = (x->entityStack->size > 0) ? 1 : 0;
        std::free(f->name);
        std::free(f);
        *event = PXML_END_ENTITY_REF;
        return PLANG_OK;
    }
};

} // namespace

DM_Status pxml::chargeExpansion(PXML_PullParser *p, const PLang_UChar *name, uint32_t nameLength, uint64_t units)
{
    // Runs before replacement text is put to use and refuses three things: an entity that is
    // already open, too deep a nesting, and too much text in total. Without the name test, an
    // entity that refers to itself would be opened again and again until the depth limit.
    XmlParser *x = xp(p);
    if (x->entityStack != nullptr) {
        for (PUtil_LinkNode *n = x->entityStack->top; n != nullptr; n = n->next) {
            const PLang_UChar *open = static_cast<PXML_EntityFrame *>(n->element)->name;
            if (open != nullptr && ulen(open) == nameLength &&
                std::memcmp(open, name, nameLength * sizeof(PLang_UChar)) == 0)
                return PXML_E_ENTITY; // recursive
        }
        if (x->entityStack->size >= PXML_MAX_ENTITY_DEPTH)
            return PXML_E_ENTITY;
    }
    // The allowance grows with the document, eight units for each unit read so far, but is never
    // below the fixed minimum. unitsExpanded adds up over the whole document, so many small
    // entities count like one large one. A refused amount is not added.
    uint64_t limit = x->unitsRead * 8 > PXML_MIN_EXPANSION_LIMIT ? x->unitsRead * 8 : PXML_MIN_EXPANSION_LIMIT;
    if (x->unitsExpanded + units > limit)
        return PXML_E_ENTITY;
    x->unitsExpanded += units;
    return PLANG_OK;
}

extern "C" {

static DM_Status PXML_XML_PullParser_setURL_FI(PXML_PullParser *p, const PLang_UChar *url)
{
    if (p == nullptr)
        return PXML_E_NULL;
    // The copy is made before the old value is freed, so running out of memory leaves the earlier
    // URL in place. A null url clears it.
    PLang_UChar *copy = nullptr;
    if (url != nullptr && (copy = ucopyz(url)) == nullptr)
        return PXML_E_NO_MEMORY;
    std::free(xp(p)->systemId);
    xp(p)->systemId = copy;
    return PLANG_OK;
}

// The charset named by the XML declaration at the very start of the bytes
// (either quote), or PLANG_CHARSET_UNKNOWN.
static uint32_t declaredEncoding(const uint8_t *b, uint32_t n)
{
    uint32_t i = 0;
    // A UTF-8 byte order mark is stepped over. The rest compares single bytes, so a document in
    // UTF-16 does not match "<?xml" and gives the unknown charset.
    if (n >= 3 && b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF)
        i = 3;
    if (n - i < 6 || std::memcmp(b + i, "<?xml", 5) != 0 || !isWs(b[i + 5]))
        return PLANG_CHARSET_UNKNOWN;
    for (uint32_t k = i + 5; k + 8 <= n; ++k) {
        // White space must come before the word, so it is not found inside a longer one. k starts
        // behind "<?xml", so b[k - 1] is always within the data.
        if (std::memcmp(b + k, "encoding", 8) != 0 || !isWs(b[k - 1]))
            continue;
        uint32_t j = k + 8;
        while (j < n && isWs(b[j]))
            ++j;
        if (j >= n || b[j] != '=')
            return PLANG_CHARSET_UNKNOWN;
        ++j;
        while (j < n && isWs(b[j]))
            ++j;
        if (j >= n || (b[j] != '"' && b[j] != '\''))
            return PLANG_CHARSET_UNKNOWN;
        uint8_t q = b[j++];
        uint32_t s = j;
        while (j < n && b[j] != q)
            ++j;
        // At most 40 bytes are accepted, which with the terminator just fills name. A missing
        // closing quote gives the unknown charset.
        if (j >= n || j - s > 40)
            return PLANG_CHARSET_UNKNOWN;
        char name[41];
        std::memcpy(name, b + s, j - s);
        name[j - s] = 0;
        uint32_t id = PLANG_CHARSET_UNKNOWN;
        if (PLang_CharsetName_getCharsetNameFromStr(name, &id) != PLANG_OK)
            return PLANG_CHARSET_UNKNOWN;
        return id;
    }
    return PLANG_CHARSET_UNKNOWN;
}

// Frees what belongs to one document, at whatever stage the parser is, and nulls the pointers so
// that a second call finds nothing. The local directory is left alone, because a reset keeps it.
static void freeInput(XmlParser *x)
{
    PXML_PullParser *p = &x->head;
    if (x->reader != nullptr)
        PIO_READER_OPS(x->reader)->destroy(x->reader);
    x->reader = nullptr;
    if (p->validator != nullptr) {
        // An entity source that points into the validator must go with it. A source set by the
        // caller has another context and is not touched here.
        if (x->entitySourceContext == p->validator) {
            x->entitySource = nullptr;
            x->entitySourceContext = nullptr;
        }
        static_cast<PXML_Validator *>(p->validator)->ops->destroy(p->validator);
        p->validator = nullptr;
    }
    // Frames hold the buffers they replaced, the document buffer among them.
    if (x->entityStack != nullptr)
        for (PUtil_LinkNode *n = x->entityStack->top; n != nullptr; n = n->next) {
            auto *f = static_cast<PXML_EntityFrame *>(n->element);
            if (f->buffer == x->docBuffer)
                f->buffer = nullptr;
        }
    // Differs from the document buffer only while an entity is open. The document buffer is then
    // freed once, below.
    if (x->buffer != x->docBuffer)
        std::free(x->buffer);
    std::free(x->docBuffer);
    x->buffer = x->docBuffer = nullptr;
    PXML_PullParser_destroyEntityStack(x->entityStack);
    x->entityStack = nullptr;
    // The element stack's links live inside the records.
    if (p->elementStack != nullptr) {
        // The link sits inside the record, so its next pointer is taken before the record is
        // freed. The stack is emptied by hand, and its destroy function must find no links left to
        // free.
        while (p->elementStack->top != nullptr) {
            auto *e = static_cast<pxml::ElementSlot *>(p->elementStack->top->element);
            p->elementStack->top = e->link.next;
            std::free(e->info.localName);
            std::free(e->info.prefix);
            std::free(e);
        }
        p->elementStack->size = 0;
        PUtil_LLStack_destroyLLStack(p->elementStack);
        p->elementStack = nullptr;
    }
    // The list and the slots point to the same records. The list is emptied first, so that
    // destroying it does not free records which the loop over the slots destroys afterwards.
    emptyAttributes(x, p->attributeList);
    PXML_PullParser_destroyAttributeList(p->attributeList);
    p->attributeList = nullptr;
    PXML_PullParser_destroyAttributeList(x->spareAttributes);
    x->spareAttributes = nullptr;
    for (uint32_t i = 0; i < x->attrSlotCount; ++i)
        PXML_PullParser_destroyAttrInfo(x->attrSlots[i].info);
    std::free(x->attrSlots);
    x->attrSlots = nullptr;
    x->attrSlotCount = x->attrSlotRoom = 0;
    while (x->spareSlots != nullptr) {
        pxml::ElementSlot *e = x->spareSlots;
        x->spareSlots = e->nextSpare;
        std::free(e->info.localName);
        std::free(e);
    }
    pxml::nsClose(p);
    x->name.release();
    x->text.release();
    x->attrName.release();
    x->attrValue.release();
    std::free(x->prefix);
    std::free(x->dtdRootName);
    std::free(x->publicId);
    std::free(x->systemId);
    x->prefix = x->dtdRootName = x->publicId = x->systemId = nullptr;
}

static DM_Status PXML_XML_PullParser_setInputSource_FI(PXML_PullParser *p, PIO_IStream *stream)
{
    if (p == nullptr || stream == nullptr)
        return PXML_E_NULL;
    XmlParser *x = xp(p);
    // A parser takes one input; resetPullParser has to come before the next.
    if (x->started)
        return PXML_E_STATE;
    // What the document needs is made before the reader, which takes the
    // stream over: a failure here leaves the stream to the caller. Only
    // the units up to the data's end are ever read, and the zeros after
    // them are written with the data, so the buffer is not cleared.
    auto unmake = [x, p] {
        pxml::nsClose(p);
        PUtil_LLStack_destroyLLStack(x->entityStack);
        x->entityStack = nullptr;
        PUtil_LLStack_destroyLLStack(p->elementStack);
        p->elementStack = nullptr;
        std::free(x->docBuffer);
        x->docBuffer = nullptr;
    };
    x->docBuffer = static_cast<PLang_UChar *>(std::malloc(kBufferUnits * sizeof(PLang_UChar)));
    if (x->docBuffer == nullptr || pxml::nsOpen(p) != PLANG_OK ||
        PUtil_LLStack_createLLStack(nullptr, nullptr, &x->entityStack) != PLANG_OK ||
        PUtil_LLStack_createLLStack(nullptr, nullptr, &p->elementStack) != PLANG_OK) {
        unmake();
        return PXML_E_NO_MEMORY;
    }
    std::memset(x->docBuffer, 0, 4 * sizeof(PLang_UChar));
    // The declaration is looked for in the bytes up to the first ">", but no
    // further than a declaration can sanely reach. A stream that can rewind
    // is rewound; otherwise the reader starts with the bytes read here.
    const PIO_IStreamOps *ops = PIO_ISTREAM_OPS(stream);
    const bool rewinds = ops->markSupported != nullptr && ops->markSupported(stream) == 1 &&
                         ops->mark(stream, kEncodingLookAhead + 1) == PLANG_OK;
    uint8_t head[kEncodingLookAhead];
    uint32_t headLen = 0;
    DM_Status st = PLANG_OK;
    // Read byte by byte so that nothing behind the first ">" is taken from the stream.
    while (headLen < kEncodingLookAhead) {
        uint8_t b = 0;
        if ((st = ops->readUByte(stream, &b)) != PLANG_OK)
            break;
        head[headLen++] = b;
        if (b == '>')
            break;
    }
    if (st != PLANG_OK && st != PLANG_E_END_OF_STREAM) {
        unmake();
        return st;
    }
    // Without a ">" at the end the head is no complete declaration, and the reader is created with
    // the unknown charset.
    uint32_t charset = headLen > 0 && head[headLen - 1] == '>' ? declaredEncoding(head, headLen) : PLANG_CHARSET_UNKNOWN;
    // The number of bytes the reader must be given ahead of the stream. After a rewind the stream
    // delivers them itself, so it becomes 0; otherwise they would be decoded twice.
    uint32_t handOver = headLen;
    if (rewinds && ops->reset(stream) == PLANG_OK)
        handOver = 0;
    PIO_Reader *reader = nullptr;
    st = PIO_Reader_createReaderAfterBytes(stream, charset, head, handOver, &reader);
    if (st != PLANG_OK) {
        unmake();
        return st;
    }
    uint32_t readerCharset = 0;
    PIO_READER_OPS(reader)->getCharsetName(reader, &readerCharset);
    x->reader = reader;
    // Replaces the charset asked for at creation by the one the reader reports.
    p->charset = readerCharset;
    x->buffer = x->docBuffer;
    // An empty range makes the first peek call refill, so decoding starts only with the first
    // event.
    x->position = x->end = 0;
    x->classes = pxml::charClasses();
    x->started = 1;
    return PLANG_OK;
}

static DM_Status nextEvent(PXML_PullParser *p, uint32_t *event)
{
    if (p == nullptr || event == nullptr)
        return PXML_E_NULL;
    XmlParser *x = xp(p);
    // The end of the document is reported again on each further call, without looking at the
    // input.
    if (p->eventType == PXML_END_DOCUMENT) {
        *event = PXML_END_DOCUMENT;
        return PLANG_OK;
    }
    if (!x->started)
        return PXML_E_STATE;
    if (x->failed != PLANG_OK)
        return x->failed;
    Scanner s{x, p, x->classes};
    uint32_t ev = 0;
    DM_Status st;
    for (;;) {
        // State 1 is the part before the root element, 2 the root and its content, and 3 the part
        // behind it. Prolog and epilog share one scanner.
        if (p->parseState == 1 || p->parseState == 3)
            st = s.markup(&ev);
        else if (p->parseState == 2)
            st = s.content(&ev);
        else
            st = PXML_E_STATE;
        if (st != PLANG_OK)
            break;
        // Stored before the validator is called with the same parser. The next call of content
        // also reads it, to see whether an end tag still has to be cleaned up.
        p->eventType = ev;
        // In mode 2 the references inside a text are replaced in one go. The work is done on a
        // separate copy, because the expansion may put another buffer in its place; the result is
        // copied back and the copy is freed.
        if (ev == PXML_TEXT && p->param.entityMode == 2 && !x->insideEntity) {
            PLang_UChar *t = ucopy(x->text.get(), x->text.len);
            if (t == nullptr) {
                st = PXML_E_NO_MEMORY;
                break;
            }
            st = PXML_Pullparser_replaceEntity(p, &t);
            if (st == PLANG_OK) {
                x->text.clear();
                x->text.set = true;
                x->text.append(t, ulen(t));
            }
            std::free(t);
            if (st != PLANG_OK)
                break;
        }
        if (p->validator != nullptr && p->param.validation == 2 &&
            (st = PXML_Validator_checkEvent(p, ev)) != PLANG_OK)
            break;
        if (ev == PXML_COMMENT && p->param.skipComments)
            continue;
        break;
    }
    if (st != PLANG_OK) {
        // A failed parser keeps answering with the failure (reset or destroy it).
        x->failed = st;
        return st;
    }
    *event = ev;
    return PLANG_OK;
}

// The validators and entity sources it calls hold their declarations in
// standard containers; running out of memory there fails this next like
// any other failure.
static DM_Status PXML_XML_PullParser_next_FI(PXML_PullParser *p, uint32_t *event)
{
    try {
        return nextEvent(p, event);
    } catch (const std::bad_alloc &) {
        // The exception left nextEvent before it could record the failure, so it is recorded here.
        // p is not null at this point, since a null p returns before anything can throw.
        xp(p)->failed = PXML_E_NO_MEMORY;
        return PXML_E_NO_MEMORY;
    }
}

static void setDefaults(PXML_PullParser *p) { PXML_PullParser_setDefaults(p); }


static DM_Status PXML_XML_PullParser_resetPullParser_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    XmlParser *x = xp(p);
    freeInput(x);
    // What outlives the reset is read before the memory is cleared: the charset given at creation,
    // the pool, the local directory and the method table. The head is part of x, so clearing x
    // clears p as well. Parameters go back to their defaults, and a resolver or entity source has
    // to be set again.
    uint32_t charset = x->createCharset;
    PLang_BMM *pool = p->memoryPool;
    PLang_UChar *dir = p->localDirectory;
    const PXML_PullParserOps *ops = p->ops;
    std::memset(static_cast<void *>(x), 0, sizeof(XmlParser));
    x->createCharset = charset;
    p->memoryPool = pool;
    p->localDirectory = dir;
    p->ops = ops;
    p->kind = 1;
    p->charset = charset;
    setDefaults(p);
    return PLANG_OK;
}

static DM_Status PXML_XML_PullParser_destroyPullParser_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PLANG_OK;
    XmlParser *x = xp(p);
    freeInput(x);
    // Freed here and not in freeInput, which also serves a reset. The head lives inside x, so p is
    // gone with the next line too.
    std::free(p->localDirectory);
    std::free(x);
    return PLANG_OK;
}

static DM_Status PXML_XML_PullParser_expandEntity_FI(PXML_PullParser *p)
{
    if (p == nullptr)
        return PXML_E_NULL;
    XmlParser *x = xp(p);
    // Allowed only while a reference is the current event, and once for each. It puts the
    // replacement text in front of the remaining input, and the following calls of next read from
    // it.
    if (p->eventType != PXML_ENTITY_REF)
        return PXML_E_STATE;
    if (!x->name.set || x->name.data == nullptr)
        return PXML_E_NULL;
    if (!x->afterEntityRef)
        return PXML_E_STATE;   // already expanded
    PLang_UChar units[2];
    const PLang_UChar *from = units;
    PLang_UChar *declared = nullptr;
    uint32_t count = 0;
    DM_Status st;
    if (p->entityKind == PXML_ENTITY_PREDEFINED) {
        st = pxml_predefinedValue(x->name.data, x->name.len, units);
        count = 1;
    } else if (p->entityKind == PXML_ENTITY_CHAR) {
        pxml::LocalBuf full;
        full.push('#');
        full.append(x->name.data, x->name.len);
        st = pxml_charRefValue(full.data, full.len, p->version, units, &count);
        full.release();
    } else if (p->entityKind == PXML_ENTITY_GENERAL) {
        uint32_t kind = 0;
        if (x->entitySource == nullptr)
            return PXML_E_ENTITY;
        // The text returned in declared belongs to this function, which is why each path from here
        // on frees it.
        st = x->entitySource(x->entitySourceContext, x->name.get(), &kind, &declared);
        if (st == PLANG_OK && declared == nullptr)
            st = PXML_E_ENTITY;
        if (st == PLANG_OK) {
            from = declared;
            count = ulen(declared);
        }
    } else {
        return PXML_E_STATE;
    }
    if (st != PLANG_OK) {
        std::free(declared);
        return PXML_E_ENTITY;
    }
    // A recursive entity, too deep a nesting or too much replacement text ends here.
    if ((st = pxml::chargeExpansion(p, x->name.data, x->name.len, count)) != PLANG_OK) {
        std::free(declared);
        return st;
    }
    auto *f = static_cast<PXML_EntityFrame *>(std::calloc(1, sizeof(PXML_EntityFrame)));
    // The four extra units stay zero, so replacement text has the same zero tail as the document
    // buffer.
    auto *replacement = static_cast<PLang_UChar *>(std::calloc(static_cast<size_t>(count) + 4, sizeof(PLang_UChar)));
    if (f == nullptr || replacement == nullptr || (f->name = ucopy(x->name.data, x->name.len)) == nullptr) {
        std::free(f);
        std::free(replacement);
        std::free(declared);
        return PXML_E_NO_MEMORY;
    }
    std::memcpy(replacement, from, count * sizeof(PLang_UChar));
    std::free(declared);
    // The frame keeps where reading stopped, just behind the ";". The parser is changed only after
    // the push has succeeded, so a failure before that leaves the reading position as it was.
    f->buffer = x->buffer;
    f->position = x->position;
    f->end = x->end;
    f->kindToRestore = x->insideEntity ? PXML_ENTITY_GENERAL : PXML_ENTITY_NONE;
    if (PUtil_LLStack_push(x->entityStack, f) != PLANG_OK) {
        std::free(f->name);
        std::free(f);
        std::free(replacement);
        return PXML_E_NO_MEMORY;
    }
    x->buffer = replacement;
    x->position = 0;
    x->end = count;
    x->insideEntity = 1;
    // The end event is no longer owed by the flag; popEntity delivers it when the replacement text
    // has been read.
    x->afterEntityRef = 0;
    return PLANG_OK;
}

// The entries are matched to the members of PXML_PullParserOps by position alone. They must keep
// the order of that declaration; two swapped entries of the same signature would compile and call
// the wrong function.
static const PXML_PullParserOps kXmlOps = {
    PXML_PullParser_hasNext_FI,
    PXML_ENTRY(PXML_PullParser_nextTag_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURIPrefix_FI),
    PXML_PullParser_isStartElement_FI,
    PXML_PullParser_isEndElement_FI,
    PXML_PullParser_isCharacters_FI,
    PXML_PullParser_isWhiteSpace_FI,
    PXML_ENTRY(PXML_PullParser_getAttributeValueNsLN_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeCount_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeNamespaceURIIndex_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeLocalName_FI),
    PXML_ENTRY(PXML_PullParser_getAttributePrefix_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeType_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeValueIndex_FI),
    PXML_PullParser_isAttributeSpecified_FI,
    PXML_ENTRY(PXML_PullParser_getNamespaceCount_FI),
    PXML_ENTRY(PXML_PullParser_getNamespacePrefix_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURIIndex_FI),
    PXML_ENTRY(PXML_PullParser_getEventType_FI),
    PXML_ENTRY(PXML_PullParser_getText_FI),
    PXML_ENTRY(PXML_PullParser_getEncoding_FI),
    PXML_PullParser_hasText_FI,
    PXML_ENTRY(PXML_PullParser_getLocalName_FI),
    PXML_PullParser_hasName_FI,
    PXML_ENTRY(PXML_PullParser_getName_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeName_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURI_FI),
    PXML_ENTRY(PXML_PullParser_getPrefix_FI),
    PXML_ENTRY(PXML_PullParser_getVersion_FI),
    PXML_PullParser_isStandalone_FI,
    PXML_PullParser_standaloneSet_FI,
    PXML_ENTRY(PXML_PullParser_getCharacterEncodingScheme_FI),
    PXML_ENTRY(PXML_PullParser_getPITarget_FI),
    PXML_ENTRY(PXML_PullParser_getPIData_FI),
    PXML_ENTRY(PXML_PullParser_getPublicId_FI),
    PXML_ENTRY(PXML_PullParser_getSystemId_FI),
    PXML_PullParser_isCharEntity_FI,
    PXML_ENTRY(PXML_PullParser_getDTDRootName_FI),
    PXML_ENTRY(PXML_PullParser_getInternalSubSet_FI),
    PXML_ENTRY(PXML_PullParser_getDecodedData_FI),
    PXML_ENTRY(PXML_PullParser_setResolver_FI),
    PXML_ENTRY(PXML_PullParser_setLocalDirectory_FI),
    PXML_ENTRY(PXML_XML_PullParser_setURL_FI),
    PXML_ENTRY(PXML_XML_PullParser_setInputSource_FI),
    PXML_ENTRY(PXML_PullParser_setInputSourceFileName_FI),
    PXML_ENTRY(PXML_XML_PullParser_next_FI),
    PXML_ENTRY(PXML_PullParser_getParameter_FI),
    PXML_ENTRY(PXML_PullParser_setInputSourceBuffer_FI),
    PXML_ENTRY(PXML_XML_PullParser_resetPullParser_FI),
    PXML_ENTRY(PXML_XML_PullParser_destroyPullParser_FI),
    PXML_ENTRY(PXML_XML_PullParser_expandEntity_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeValueNsLNBytes_FI),
    PXML_ENTRY(PXML_PullParser_getNameBytes_FI),
    PXML_ENTRY(PXML_PullParser_getURIBytes_FI),
    PXML_ENTRY(PXML_PullParser_getNamespaceURIBYtes_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeNameBytes_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeValueIndexBytes_FI),
    PXML_ENTRY(PXML_PullParser_getAttributeNamespaceURIIndexBytes_FI),
    PXML_PullParser_isAttributeSpecifiedBytes_FI,
    PXML_ENTRY(PXML_PullParser_getTextBytes_FI),
    PXML_ENTRY(PXML_PullParser_getPITargetBytes_FI),
    PXML_ENTRY(PXML_PullParser_getPIDataBytes_FI),
    PXML_ENTRY(PXML_PullParser_getDTDRootNameBytes_FI),
    PXML_ENTRY(PXML_PullParser_getSystemIdBytes_FI),
    PXML_ENTRY(PXML_PullParser_getPublicIdBytes_FI),
};

DM_Status PXML_XML_PullParser_setEntitySource(PXML_PullParser *p, PXML_EntitySource source, void *context)
{
    if (p == nullptr)
        return PXML_E_NULL;
    // The cast to XmlParser is valid only for this kind of parser, so others are turned away
    // first.
    if (p->kind != 1)
        return PLANG_E_UNSUPPORTED;
    // Set before the document type is read, this source stays in use and the DTD's entities are
    // not installed; set later, it replaces them. The context is not freed by the parser, so the
    // caller must keep it alive.
    xp(p)->entitySource = source;
    xp(p)->entitySourceContext = context;
    return PLANG_OK;
}

DM_Status PXML_XML_PullParser_createPullParser(uint32_t charset, PLang_BMM *memoryPool, PXML_PullParser **parser)
{
    if (parser == nullptr)
        return PXML_E_NULL;
    // Zeroed memory gives null pointers and counts of 0, so the parser can be destroyed before it
    // has had any input.
    auto *x = static_cast<XmlParser *>(std::calloc(1, sizeof(XmlParser)));
    if (x == nullptr)
        return PXML_E_NO_MEMORY;
    PXML_PullParser *p = &x->head;
    p->memoryPool = memoryPool;
    p->kind = 1;
    p->charset = charset;
    p->ops = &kXmlOps;
    setDefaults(p);
    // Kept apart from p->charset, which setInputSource overwrites, so that a reset can go back to
    // it.
    x->createCharset = charset;
    *parser = p;
    return PLANG_OK;
}

} // extern "C"
