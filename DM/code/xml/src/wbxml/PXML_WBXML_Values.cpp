// The value rules of the WBXML languages: opaque data by context (DRMREL
// key values, SI/EMN dates, WV-CSP integers, a DevInf document inside
// SyncML 1.0/1.1), extension tokens (WML variables, WV-CSP strings) and
// the joining of string tokens into text events.
#include "WbxmlReader.hpp"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_String.h"
#include "PLang_UString.h"
#include "PUtil_Base64Codec.h"
#include "PXML_Utils.h"
#include "PXML_Validator.h"
#include "PXML_Internal.hpp"
#include "XmlParserOps.hpp"

namespace pwbxml {

namespace {

// Turns the string, opaque and extension tokens of element content into text events, the public
// identifier choosing the conversion. The text method drives this: entered with its first token
// consumed, it tries to lend that string from where it lies and otherwise gathers it through
// stringToken, which passes other tokens on to extension or opaque. Later tokens are peeked at and
// consumed only when isStringToken accepts them, so those two methods must agree on what joins.
// The result stays in the parser record, and nextPiece hands out the remaining runs where white
// space is reported apart.
const char kDevInfWbxml[] = "application/vnd.syncml-devinf+wbxml";
const char kDevInfXml[] = "application/vnd.syncml-devinf+xml";

} // namespace

// Opaque data of the current context: what it adds to a text, and whether
// it is binary.
DM_Status Reader::opaque(bool inAttribute, const std::string &attrName, std::string &out, bool &binary, bool &embedded)
{
    binary = embedded = false;
    if (w->version == 0)
        return PXML_E_CHARSET;
    uint32_t len = 0;
    if (mbUint(len) != PLANG_OK)
        return PXML_E_OPAQUE_LENGTH;
    // Empty data succeeds with both flags still false, even in a language whose opaque data is
    // otherwise binary.
    if (len == 0)
        return PLANG_OK;
    uint32_t id = w->publicId;
    if (!inAttribute && isSyncMLWithDevInf(id) && !w->embedded && len >= 4) {
        // The four bytes are only looked at: blockPos stays put, so whichever reader follows
        // starts at the first byte of the data.
        if (!fill(4))
            return w->readStatus;
        const uint8_t *b = w->block + w->blockPos;
        // A document header is recognised by its second byte being 0, or by a version byte of 1 to
        // 3 before 0x9F 0x52 or 0x9F 0x54. As multi-byte integers these are 31 * 128 + 82 = 4050
        // and 31 * 128 + 84 = 4052.
        if (b[1] == 0 || (b[0] >= 1 && b[0] <= 3 && b[1] == 0x9F && (b[2] == 0x52 || b[2] == 0x54))) {
            embedded = true;
            return startEmbedded();
        }
    }
    // The whole data is consumed before the language rules look at it, so data that a rule drops
    // still leaves the input at the next token.
    std::string data;
    DM_Status st = readLength(len, data);
    if (st != PLANG_OK)
        return st;
    if (id == 0x0E) {
        // Only the content of the innermost open element counts. There the bytes 01 02 03 add
        // "AQID"; anywhere else the data is dropped without an error.
        if (!inAttribute && w->elemCount > 0 && is(w->elems[w->elemCount - 1].qualified(), "ds:KeyValue")) {
            PLang_Char *b64 = nullptr;
            uint32_t bn = 0;
            if ((st = PUtil_Base64Codec_encode(reinterpret_cast<const uint8_t *>(data.data()),
                                               static_cast<uint32_t>(data.size()), &b64, &bn)) != PLANG_OK)
                return st;
            try {
                out.append(b64, bn);
            } catch (const std::bad_alloc &) {
                st = PXML_E_NO_MEMORY;   // the encoded copy is ours to free first
            }
            PLang_String_destoryString(b64);
            return st;
        }
        return PLANG_OK;
    }
    if (id == 0x0D || id == 0x05) {
        // Dates are converted for these attributes only. stringToken passes inAttribute as false,
        // so in content the data is read and adds nothing.
        if (inAttribute && (attrName == "created" || attrName == "si-expires" || attrName == "timestamp"))
            return date(data, out);
        return PLANG_OK;
    }
    if (id == 0x01 || id == 0x10) {
        // Eight bytes are the most the 64-bit sum in integer can hold. Longer data, and data of
        // other elements, joins the text byte for byte.
        if (!inAttribute && integerElement() && data.size() <= 8)
            return integer(data, out);
        out += data;
        return PLANG_OK;
    }
    if (inAttribute) {
        out += data;
        return PLANG_OK;
    }
    // The text method reports this as a CDATA section of its own and joins nothing to it.
    binary = true;
    out += data;
    return PLANG_OK;
}

// Judges the innermost open element by code page and token, not by name. A literal tag has page -1
// and so ends in the default case.
bool Reader::integerElement() const
{
    if (w->elemCount == 0)
        return false;
    const Elem &e = w->elems[w->elemCount - 1];
    int t = e.token;
    switch (e.page) {
    case 0: return t == 0x0B || t == 0x0F || t == 0x1A || t == 0x3C;
    case 1: return t == 0x1C || (t >= 0x25 && t <= 0x28) || t == 0x32;
    case 3: return t == 0x05 || t == 0x06 || (t >= 0x0C && t <= 0x0E) || t == 0x12 || t == 0x13;
    case 5: return t == 0x05 || t == 0x09 || t == 0x32;
    case 9: return t == 0x08 || t == 0x0A;
    default: return false;
    }
}

// Reads the bytes with the highest first: 01 2C gives 1 * 256 + 44 = 300. Needs an open element
// and at most eight bytes, both of which integerElement and the size test in opaque ensure.
DM_Status Reader::integer(const std::string &data, std::string &out)
{
    uint64_t v = 0;
    for (unsigned char c : data)
        v = (v << 8) | c;
    const Elem &e = w->elems[w->elemCount - 1];
    // The largest 64-bit value takes 20 decimal digits and a zero byte, so 24 is enough for both
    // forms.
    char digits[24];
    if (e.page == 1 && e.token == 0x26) {
        // A hexadecimal text, read back as the same number.
        std::snprintf(digits, sizeof digits, "0x%llX", static_cast<unsigned long long>(v));
    } else {
        std::snprintf(digits, sizeof digits, "%llu", static_cast<unsigned long long>(v));
    }
    out += digits;
    return PLANG_OK;
}

// Each byte holds two digits of the date. The bytes 20 24 06 15 12 give "2024061512", which is
// padded to 14 digits and becomes "2024-06-15T12:00:00Z".
DM_Status Reader::date(const std::string &data, std::string &out)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string d;
    for (unsigned char c : data) {
        d += kHex[c >> 4];
        d += kHex[c & 0x0F];
    }
    // Four to seven bytes pass. Fewer would not fill the day, and more than seven would make the
    // subtraction below wrap round.
    if (d.size() != 8 && d.size() != 10 && d.size() != 12 && d.size() != 14)
        return PXML_E_DATE;
    d.append(14 - d.size(), '0');
    out += d.substr(0, 4) + "-" + d.substr(4, 2) + "-" + d.substr(6, 2) + "T" + d.substr(8, 2) + ":" +
           d.substr(10, 2) + ":" + d.substr(12, 2) + "Z";
    return PLANG_OK;
}

// An extension token and its operand; what it adds to a text.
DM_Status Reader::extension(uint8_t t, std::string &out)
{
    uint32_t id = w->publicId;
    // The low two bits pick the WML mode: token 0x41 gives 1, so the inline string "name" becomes
    // "$(name:unesc)".
    uint8_t n = t & 0x03;
    DM_Status st;
    if (isWml(id)) {
        if (t >= 0xC0)
            return PXML_E_WML_EXT;
        std::string var;
        st = t < 0x80 ? inlineString(var) : tableStringAt(var, PXML_E_STRTAB_OFFSET);   // into an empty string
        if (st != PLANG_OK)
            return st;
        static const char *const kModes[] = {":escape", ":unesc", ":noesc"};
        out += "$(" + var + kModes[n] + ")";
        return PLANG_OK;
    }
    if (id == 0x10) {
        if (t != 0x80)
            return PXML_E_EXT_NOT_ALLOWED;
        uint32_t index = 0;
        if ((st = mbUint(index)) != PLANG_OK)
            return st;
        if (w->language->exts == nullptr)
            return PXML_E_NO_EXT_TABLE;
        // An index that the table does not list adds nothing and is no error.
        for (const PXML_WbxmlExtEntry *e = w->language->exts; e->text != nullptr; ++e)
            if (e->index == index) {
                std::string s;
                if ((st = fromU(p->charset, e->text, s)) != PLANG_OK)
                    return st;
                out += s;
                break;
            }
        return PLANG_OK;
    }
    // Other languages define no extensions: the operand is read so that
    // its bytes are not taken for tokens, and nothing is added.
    std::string skip;
    if (t < 0x80)
        return inlineString(skip);
    // Tokens from 0x80 to 0xBF carry an integer operand; those from 0xC0 up carry none.
    if (t < 0xC0) {
        uint32_t index = 0;
        return mbUint(index);
    }
    return PLANG_OK;
}

// Would this opaque data join a text? Binary data and an embedded
// document stand alone.
bool Reader::opaqueJoins() const
{
    // These are the identifiers for which opaque has a rule of its own and never sets binary in
    // content. A language given such a rule there belongs here too, or its data would not join.
    uint32_t id = w->publicId;
    return id == 0x0E || id == 0x0D || id == 0x05 || id == 0x01 || id == 0x10;
}

bool Reader::isStringToken(uint8_t t) const
{
    return t == kStrI || t == kStrT || isExt(t) || (t == kOpaque && opaqueJoins());
}

DM_Status Reader::stringToken(uint8_t t, std::string &out, bool &binary, bool &embedded)
{
    binary = embedded = false;
    DM_Status st;
    if (t == kStrI || t == kStrT) {
        // out may already hold earlier tokens of the same text; the steps below touch only what
        // this token adds.
        size_t start = out.size();
        st = t == kStrI ? inlineString(out) : tableStringAt(out, PXML_E_STRTAB_OFFSET);
        if (st != PLANG_OK)
            return st;
        // The type is exchanged only when it is the whole of an inline string; one from the string
        // table stays as it is.
        if (t == kStrI && isSyncMLWithDevInf(w->publicId) && out.size() - start == sizeof kDevInfWbxml - 1 &&
            out.compare(start, std::string::npos, kDevInfWbxml) == 0)
            out.replace(start, std::string::npos, kDevInfXml);
        // Only the new part is replaced. Running over the joined text again would turn an "&lt;"
        // left by "&amp;lt;" into "<".
        if (p->param.entityMode == 2 && out.find('&', start) != std::string::npos) {
            std::string piece = out.substr(start);
            if ((st = replaceEntities(piece)) != PLANG_OK)
                return st;
            out.replace(start, std::string::npos, piece);
        }
        return PLANG_OK;
    }
    if (isExt(t))
        return extension(t, out);
    return opaque(false, std::string(), out, binary, embedded);
}

DM_Status Reader::replaceEntities(std::string &s)
{
    PLang_UChar *u = nullptr;
    DM_Status st = toU(w, s, &u);
    if (st != PLANG_OK)
        return st;
    // The call gets the address of u and may exchange the string, so whatever u holds afterwards
    // is freed, on failure as well.
    st = PXML_Pullparser_replaceEntity(p, &u);
    if (st == PLANG_OK)
        st = fromU(p->charset, u, s);
    PLang_UString_destoryUString(u);
    return st;
}

// The first string token t was read: joins the ones that follow and
// reports the text. Returns with *event 0 when nothing is to report.
DM_Status Reader::text(uint8_t t, uint32_t *event)
{
    std::string &out = w->text;
    out.clear();
    bool binary = false, embedded = false;
    DM_Status st;
    uint8_t next = 0;
    // Most texts are one string that needs nothing done to it: lent from
    // where it lies, it is copied only by the getter that hands it out.
    const char *lent = nullptr;
    uint32_t lentSize = 0;
    // Each condition rules out a case in which the string may have to be split, replaced or
    // exchanged and so cannot be lent as it lies.
    bool lendable = p->param.whiteSpaceInText && p->param.entityMode != 2 && !isSyncMLWithDevInf(w->publicId);
    if (lendable && t == kStrT) {
        if ((st = lendTableString(&lent, &lentSize)) != PLANG_OK)
            return st;
    } else if (lendable && t == kStrI && w->mem != nullptr && lendInline(&lent, &lentSize, st)) {
        if (st != PLANG_OK)
            return st;
    } else if ((st = stringToken(t, out, binary, embedded)) != PLANG_OK) {
        return st;
    }
    if (lent != nullptr) {
        bool joins = peek(next) && isStringToken(next);
        // A lent text must be one unbroken run of unchanged bytes. If another token joins it or a
        // carriage return has to go, it is copied and takes the common path.
        if (!joins && !(p->param.normalizeLineEnds && std::memchr(lent, '\r', lentSize) != nullptr)) {
            w->textLent = lent;
            w->textLentSize = lentSize;
            w->textMode = 1;
            *event = PXML_TEXT;
            return PLANG_OK;
        }
        out.append(lent, lentSize);
    }
    if (embedded) {
        *event = 0;
        return PLANG_OK;
    }
    // Reached by zero-length data, for one. An empty inline or table string does not stop here and
    // still gives an event.
    if (t == kOpaque && out.empty() && !(peek(next) && isStringToken(next))) {
        *event = 0;   // opaque data that gives no text
        return PLANG_OK;
    }
    // Returning before the steps below keeps line-end and white-space handling away from binary
    // bytes.
    if (binary) {
        w->textMode = 2;
        *event = PXML_CDSECT;
        return PLANG_OK;
    }
    while (peek(next) && isStringToken(next)) {
        // peek leaves the token unread; this consumes it, so that stringToken starts at its
        // operand.
        w->blockPos++;
        if ((st = stringToken(next, out, binary, embedded)) != PLANG_OK)
            return st;
    }
    w->textMode = 1;
    // Done after joining, so that a pair split over two tokens counts once: "a\r" and "\nb" give
    // "a\nb", not two line ends.
    if (p->param.normalizeLineEnds && std::memchr(out.data(), '\r', out.size()) != nullptr) {
        std::string n;
        for (size_t i = 0; i < out.size(); ++i) {
            if (out[i] == '\r') {
                n += '\n';
                if (i + 1 < out.size() && out[i + 1] == '\n')
                    ++i;
            } else {
                n += out[i];
            }
        }
        out.swap(n);
    }
    if (p->param.whiteSpaceInText) {
        *event = PXML_TEXT;
        return PLANG_OK;
    }
    // An empty text counts as white space too, so the splitting below has at least one character
    // and yields at least one piece.
    bool allSpace = true;
    for (char c : out)
        if (!isSpace(c)) {
            allSpace = false;
            break;
        }
    if (allSpace) {
        *event = PXML_IGNORABLE_WHITESPACE;
        return PLANG_OK;
    }
    w->pieces.clear();
    w->pieceNext = 0;
    // Cuts the text into alternating runs: " a b" gives " ", "a", " " and "b", reported as four
    // events. The pieces are copies, since nextPiece overwrites the text they are cut from.
    for (size_t i = 0; i < out.size();) {
        size_t j = i;
        bool ws = isSpace(out[i]);
        while (j < out.size() && isSpace(out[j]) == ws)
            ++j;
        w->pieces.emplace_back(out, i, j - i);
        i = j;
    }
    w->todo |= WbxmlParser::kPieces;
    return nextPiece(event);
}

// Needs a piece waiting; pieces are never empty, so the first character tells the kind of the
// whole run. The kPieces bit is cleared along with the last piece.
DM_Status Reader::nextPiece(uint32_t *event)
{
    w->text = w->pieces[w->pieceNext++];
    *event = isSpace(w->text[0]) ? PXML_IGNORABLE_WHITESPACE : PXML_TEXT;
    if (w->pieceNext >= w->pieces.size()) {
        w->todo = static_cast<uint8_t>(w->todo & ~WbxmlParser::kPieces);
        w->pieces.clear();
        w->pieceNext = 0;
    }
    return PLANG_OK;
}

} // namespace pwbxml
