// Reading a DTD into declarations: elements with their content models,
// attribute lists, entities, comments, processing instructions and the
// text declaration, through a window of units over the reader.
#include "DtdModel.hpp"

#include <cstdlib>
#include <cstring>
#include <map>
#include <new>
#include <vector>

#include "PLang_Charset.h"
#include "PLang_Status.h"
#include "PLang_UString.h"
#include "PXML_Error.h"
#include "PXML_Internal.hpp"
#include "PXML_Utils.h"

namespace pxml_dtd {

// ---- Reading units ----

DM_Status fill(PXML_DTD *d)
{
    // One read may bring fewer units than asked for, so reading goes on until the window holds
    // kText units or the reader has ended.
    while (!d->atEnd && d->end < kText) {
        uint32_t got = 0;
        DM_Status st = PIO_READER_OPS(d->reader)->readUCharArr(d->reader, d->window + d->end, kText - d->end, &got);
        d->end += got;
        // A read that delivers nothing is the end, whatever its status says.
        if (st == kEndOfStream || got == 0) {
            d->atEnd = true;
        } else if (st != PLANG_OK) {
            return st;
        }
    }
    // nextChar knows the end by a zero unit, so the rest of the window is cleared. Without this,
    // units left over from before a slide would be read again as text.
    for (uint32_t i = d->end; i < kWindow; ++i)
        d->window[i] = 0;
    return PLANG_OK;
}

// Starts the window at the first call and later slides it once the position has reached kRefillAt.
// Five units before the position are kept so that back and before still find what was just read:
// with position 1000 and end 1200, the 205 units from 995 on move to the front and reading goes on
// at 5.
DM_Status refillIfNeeded(PXML_DTD *d)
{
    if (!d->started) {
        d->started = true;
        return fill(d);
    }
    if (d->position >= kRefillAt && !d->atEnd) {
        uint32_t from = d->position - 5;
        std::memmove(d->window, d->window + from, (d->end - from) * sizeof(PLang_UChar));
        d->end -= from;
        d->position = 5;
        return fill(d);
    }
    return PLANG_OK;
}

// Takes one unit, sliding the window first when needed. The end is not an error here: it comes as
// a zero unit with PLANG_OK, so callers have to test the unit as well as the status. Calls after
// the end give zero again while the position stays one past the end.
DM_Status nextChar(PXML_DTD *d, bool skipSpace, PLang_UChar *unit)
{
    for (;;) {
        DM_Status st = refillIfNeeded(d);
        if (st != PLANG_OK)
            return st;
        PLang_UChar u = d->window[d->position];
        if (u == 0) {
            // Step past the end once, so that putting the unit back works.
            if (d->position <= d->end)
                ++d->position;
            *unit = 0;
            return PLANG_OK;
        }
        ++d->position;
        if (u == '\n') {
            ++d->line;
            d->column = 0;
        }
        ++d->column;
        // Skipped whitespace has already been counted above, so line and column stay right across
        // blank lines.
        if (skipSpace && PXML_Utils_isSpaceChar(u))
            continue;
        *unit = u;
        return PLANG_OK;
    }
}

// Puts back up to three units, fewer than the five that a slide keeps. A larger step, or one past
// the window's start, fails and leaves the position where it was.
DM_Status back(PXML_DTD *d, uint32_t n)
{
    if (n > 3 || d->position < n)
        return PXML_E_LOOK_BACK;
    d->position -= n;
    return PLANG_OK;
}

// Looks behind the position without moving it: 1 is the unit just taken, 2 the one before it.
// Callers use 2 to see whether whitespace was skipped in front of the unit they hold.
PLang_UChar before(const PXML_DTD *d, uint32_t n)
{
    return d->position >= n ? d->window[d->position - n] : 0;
}

// Leaves the calling function on any status but PLANG_OK. Whatever is allocated when a TRY runs
// needs an owner such as Members or Guard, or the early return loses it.
#define TRY(expr)                                                                                                      \
    do {                                                                                                               \
        DM_Status st_ = (expr);                                                                                        \
        if (st_ != PLANG_OK)                                                                                           \
            return st_;                                                                                                \
    } while (0)

// A mismatch is no error: the status stays PLANG_OK and only *matched tells. The units compared
// are consumed, the differing one too, so "EMENT" read against "EMPTY" stops after the P.
DM_Status matchLiteral(PXML_DTD *d, const char *text, bool *matched)
{
    *matched = false;
    for (const char *c = text; *c != 0; ++c) {
        PLang_UChar u = 0;
        TRY(nextChar(d, false, &u));
        if (u != static_cast<PLang_UChar>(*c))
            return PLANG_OK;
    }
    *matched = true;
    return PLANG_OK;
}

// Collects name characters and puts back the unit that ended the name. The first unit gets no
// check of its own as a name start, so callers test it before they come here. Input that ends
// inside a name is an error.
DM_Status readName(PXML_DTD *d, UStr *name)
{
    name->clear();
    for (;;) {
        PLang_UChar u = 0;
        TRY(nextChar(d, false, &u));
        if (u == 0)
            return PXML_E_EOF_NAME;
        if (!PXML_Utils_isNCNameChar(u, d->xml11))
            return back(d, 1);
        name->push_back(u);
    }
}

// Reads up to the delimiter, which is consumed and kept only when asked.
DM_Status readUntil(PXML_DTD *d, PLang_UChar delimiter, bool include, UStr *text)
{
    text->clear();
    for (;;) {
        PLang_UChar u = 0;
        TRY(nextChar(d, false, &u));
        // Input that ends before the delimiter is an error, so an unclosed quote or enumeration is
        // never taken as complete.
        if (u == 0)
            return PXML_E_EOF_DELIMITED;
        if (u == delimiter) {
            if (include)
                text->push_back(u);
            return PLANG_OK;
        }
        text->push_back(u);
    }
}

DM_Status expect(PXML_DTD *d, bool skipSpace, PLang_UChar want, DM_Status failure)
{
    PLang_UChar u = 0;
    TRY(nextChar(d, skipSpace, &u));
    return u == want ? PLANG_OK : failure;
}

// The strict form of matchLiteral: a mismatch becomes the caller's failure status.
DM_Status expectLiteral(PXML_DTD *d, const char *text, DM_Status failure)
{
    bool matched = false;
    TRY(matchLiteral(d, text, &matched));
    return matched ? PLANG_OK : failure;
}

// Demands at least one whitespace unit, skips the rest and hands over the first other unit,
// already consumed. At the end of input that unit is zero.
DM_Status skipRequiredSpace(PXML_DTD *d, PLang_UChar *unit, DM_Status failure)
{
    PLang_UChar u = 0;
    TRY(nextChar(d, false, &u));
    if (!PXML_Utils_isSpaceChar(u))
        return failure;
    return nextChar(d, true, unit);
}

// A quote, then the text up to the same quote.
DM_Status readQuoted(PXML_DTD *d, PLang_UChar first, UStr *text, DM_Status failure)
{
    // The caller has already consumed the opening quote and passes it as `first`. Only the same
    // quote closes the text, so the other kind may stand inside it.
    if (first != '"' && first != '\'')
        return failure;
    return readUntil(d, first, false, text);
}

bool isName(const PXML_DTD *d, const UStr &s)
{
    for (PLang_UChar u : s)
        if (!PXML_Utils_isNCNameChar(u, d->xml11))
            return false;
    return true;
}

bool isTokens(const PXML_DTD *d, const UStr &s)
{
    for (size_t i = 0; i < s.size(); ++i) {
        // A space must have a name character right after it, so "a b" passes while "a  b" and a
        // trailing space fail.
        if (s[i] == ' ') {
            if (i + 1 >= s.size() || !PXML_Utils_isNCNameChar(s[i + 1], d->xml11))
                return false;
        } else if (!PXML_Utils_isNCNameChar(s[i], d->xml11)) {
            return false;
        }
    }
    return true;
}

// Characters of the DTD's version; characters beyond U+FFFF come as
// surrogate pairs, as the parser takes them in content.
bool isText(const PXML_DTD *d, const UStr &s) { return pxml::allChars(s.data(), s.size(), d->xml11); }

// ---- Comments, processing instructions, the text declaration ----

DM_Status readComment(PXML_DTD *d)
{
    // Remembers whether the previous unit was a dash. Two dashes in a row must be followed by '>',
    // so "a-b" is comment text, "a-->" ends the comment and "a--b" is refused. The two dashes that
    // open the comment are already consumed and do not count.
    bool dash = false;
    pxml::CharRun chars;
    for (;;) {
        PLang_UChar u = 0;
        TRY(nextChar(d, false, &u));
        if (u == 0)
            return PXML_E_EOF_DELIMITED;
        if (u == '-' && dash)
            return expect(d, false, '>', PXML_E_NOT_WELL_FORMED);
        dash = u == '-';
        if (!chars.take(u, d->xml11))
            return PXML_E_NOT_WELL_FORMED;
    }
}

// Looks ahead without consuming; places beyond the window read as zero. It does not refill, so the
// caller does that first.
void peek4(const PXML_DTD *d, PLang_UChar four[4])
{
    for (uint32_t i = 0; i < 4; ++i)
        four[i] = d->position + i < kWindow ? d->window[d->position + i] : 0;
}

DM_Status readEncodingDecl(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_NOT_WELL_FORMED;
    // The 'e' has just been taken by a call that skips whitespace, so the unit before it shows
    // whether there was any. This refuses an encoding that follows the version's closing quote
    // directly.
    if (!PXML_Utils_isSpaceChar(before(d, 2)))
        return bad;
    TRY(expectLiteral(d, "ncoding", bad));
    TRY(expect(d, true, '=', bad));
    PLang_UChar q = 0;
    TRY(nextChar(d, true, &q));
    UStr name;
    if (readQuoted(d, q, &name, bad) != PLANG_OK || name.empty())
        return bad;
    // The charset lookup gets no length, so the name needs a terminating zero.
    name.push_back(0);
    uint32_t id = 0;
    if (PLang_CharsetName_getCharsetNameFromUStr(name.data(), &id) != PLANG_OK)
        return bad;
    // Kept for the resolver, which receives it when readExternalEntity opens an entity.
    d->charset = id;
    TRY(expect(d, true, '?', bad));
    return expect(d, false, '>', bad);
}

DM_Status readTextDecl(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_NOT_WELL_FORMED;
    // The flag is also set by readMarkupDecl, so a text declaration is refused after another one
    // and after any markup declaration.
    if (d->textDeclSeen)
        return bad;
    d->textDeclSeen = 1;
    PLang_UChar u = 0;
    // readPI only peeked at the opening units, so three of them are consumed here before the first
    // item is looked for.
    for (int i = 0; i < 3; ++i)
        TRY(nextChar(d, false, &u));
    TRY(nextChar(d, true, &u));
    if (u == 'e')
        return readEncodingDecl(d);
    if (u != 'v')
        return bad;
    TRY(expectLiteral(d, "ersion", bad));
    TRY(expect(d, true, '=', bad));
    PLang_UChar q = 0;
    TRY(nextChar(d, true, &q));
    UStr version;
    if (readQuoted(d, q, &version, bad) != PLANG_OK || version.size() != 3 || version[0] != '1' ||
        version[1] != '.' || (version[2] != '0' && version[2] != '1'))
        return bad;
    // From here on the name and character tests follow the declared version.
    d->xml11 = version[2] == '1' ? 1 : 0;
    TRY(nextChar(d, true, &u));
    if (u == 'e')
        return readEncodingDecl(d);
    if (u != '?')
        return bad;
    return expect(d, true, '>', bad);
}

DM_Status readPI(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_NOT_WELL_FORMED;
    // peek4 reads the window directly. Near the window's end it could see zeros in place of units
    // the reader still holds, so the window is refilled first.
    TRY(refillIfNeeded(d));
    PLang_UChar four[4];
    peek4(d, four);
    if (PXML_Utils_isValidXMLDeclChar(four))
        return readTextDecl(d);
    if (!PXML_Utils_isValidPITargetChar(four, d->xml11) || !PXML_Utils_isNameStartChar(four[0], d->xml11))
        return bad;
    UStr target;
    TRY(readName(d, &target));
    PLang_UChar u = 0;
    TRY(nextChar(d, false, &u));
    if (u == '?')
        return expect(d, true, '>', bad);
    if (!PXML_Utils_isSpaceChar(u))
        return bad;
    bool question = false;
    pxml::CharRun chars;
    for (;;) {
        TRY(nextChar(d, false, &u));
        if (u == 0)
            return PXML_E_EOF_DELIMITED;
        if (u == '>' && question)
            return PLANG_OK;
        question = u == '?';
        if (!chars.take(u, d->xml11))
            return bad;
    }
}

// ---- ELEMENT ----

std::map<UStr, PXML_DTD_ElementDecl *> &elementMap(PXML_DTD *d)
{
    if (d->elements == nullptr)
        d->elements = new std::map<UStr, PXML_DTD_ElementDecl *>();
    return *d->elements;
}

PXML_DTD_Particle *newLeaf(const UStr &name, uint32_t occurrence)
{
    auto *p = new PXML_DTD_Particle();
    p->name = name;
    p->occurrence = occurrence;
    return p;
}

// Looks only at names that are direct members; names inside nested groups are not compared.
bool hasMember(const std::vector<PXML_DTD_Particle *> &members, const UStr &name)
{
    for (auto *m : members)
        if (m->kind == 0 && m->name == name)
            return true;
    return false;
}

// Gives 1 for no mark, 2 for '?', 3 for '*' and 4 for '+', the values the matcher builds from. The
// mark must follow directly, as whitespace is not skipped; a unit that is no mark is put back for
// the caller.
DM_Status readOccurrence(PXML_DTD *d, uint32_t *occurrence)
{
    PLang_UChar u = 0;
    if (nextChar(d, false, &u) != PLANG_OK)
        return PXML_E_OCCURRENCE;
    *occurrence = u == '?' ? 2 : u == '*' ? 3 : u == '+' ? 4 : 1;
    if (*occurrence == 1 && back(d, 1) != PLANG_OK)
        return PXML_E_OCCURRENCE;
    return PLANG_OK;
}

// Owns the particles read so far, so that each early return frees them. The list has to be emptied
// by clear or swap when its particles pass to the result, or they would be deleted while in use.
struct Members {
    std::vector<PXML_DTD_Particle *> list;
    ~Members()
    {
        for (auto *p : list)
            delete p;
    }
};

// Reads one group whose '(' is already consumed, through its ')' and occurrence mark, and calls
// itself for each nested group. *out is set only on success and then belongs to the caller.
// *recursive becomes 1 when the element's own name turns up at any depth.
DM_Status parseContentModel(PXML_DTD *d, const UStr &element, uint8_t *recursive, PXML_DTD_Particle **out)
{
    constexpr DM_Status bad = PXML_E_CONTENT_MODEL;
    Members m;
    // `separator` is the one last taken between members; `mark` is the one last seen right after a
    // name. In (a|b|a) the mark is '|' when the second a is read, so the repeated name is refused;
    // in (a,b,a) it is ',' and the repeat is allowed.
    PLang_UChar separator = 0, mark = 0;
    for (;;) {
        PLang_UChar u = 0;
        TRY(nextChar(d, true, &u));
        if (u == '(') {
            PXML_DTD_Particle *nested = nullptr;
            DM_Status st = parseContentModel(d, element, recursive, &nested);
            // Lack of memory and malformed text keep their own status; other failures inside a
            // nested group are reported as a bad content model.
            if (st != PLANG_OK)
                return st == PXML_E_NO_MEMORY || st == PXML_E_NOT_WELL_FORMED ? st : bad;
            m.list.push_back(nested);
        } else if (u != 0 && PXML_Utils_isNameStartChar(u, d->xml11)) {
            TRY(back(d, 1));
            UStr name;
            TRY(readName(d, &name));
            if (name == element)
                *recursive = 1;
            uint32_t occurrence = 1;
            TRY(readOccurrence(d, &occurrence));
            PLang_UChar next = 0;
            TRY(nextChar(d, true, &next));
            TRY(back(d, 1));
            if (next == ',' || next == '|')
                mark = next;
            else if (next != '(' && next != ')')
                return PXML_E_NOT_WELL_FORMED;
            if (mark == '|' && hasMember(m.list, name))
                return bad;
            m.list.push_back(newLeaf(name, occurrence));
        } else if (u == ',' || u == '|') {
            // One group uses one separator: (a,b|c) is refused, while (a,(b|c)) is read as a
            // sequence holding a choice.
            if (separator != 0 && separator != u)
                return PXML_E_NOT_WELL_FORMED;
            separator = u;
            PLang_UChar next = 0;
            TRY(nextChar(d, true, &next));
            // A separator must lead to another name or group, so (a,) fails here.
            if (next != '(' && (next == 0 || !PXML_Utils_isNameStartChar(next, d->xml11)))
                return bad;
            TRY(back(d, 1));
        } else if (u == ')') {
            if (m.list.empty())
                return bad;
            PLang_UChar next = 0;
            TRY(nextChar(d, false, &next));
            if (next == '(')
                return bad;
            TRY(back(d, 1));
            uint32_t occurrence = 1;
            TRY(readOccurrence(d, &occurrence));
            if (m.list.size() == 1) {
                PXML_DTD_Particle *only = m.list[0];
                // The single member becomes the result without a group around it, so it has to
                // leave the list before m is destroyed.
                m.list.clear();
                if (occurrence != 1)
                    only->occurrence = occurrence;
                *out = only;
                return PLANG_OK;
            }
            auto *g = new PXML_DTD_Particle();
            g->kind = 1;
            g->group = new PXML_DTD_Group();
            g->group->type = separator == '|' ? kChoice : kSequence;
            // The swap leaves m empty, and the group now owns the particles.
            g->group->members.swap(m.list);
            g->occurrence = occurrence;
            *out = g;
            return PLANG_OK;
        } else {
            return bad;
        }
    }
}

// Reads mixed content after "(#". The text leaf goes in first, and the matcher relies on that
// place: it skips member 0 of a kMixedNames group when it builds the moves.
DM_Status parseMixed(PXML_DTD *d, PXML_DTD_Particle **out)
{
    PLang_UChar u = 0;
    TRY(nextChar(d, false, &u));
    if (u != 'P')
        return PXML_E_CONTENT_MODEL;
    TRY(expectLiteral(d, "CDATA", PXML_E_PCDATA));
    Members m;
    UStr pcdata = ascii("PCDATA");
    m.list.push_back(newLeaf(pcdata, 1));
    for (;;) {
        TRY(nextChar(d, true, &u));
        if (u == ')')
            break;
        if (u != '|')
            return PXML_E_CONTENT_MODEL;
        TRY(nextChar(d, true, &u));
        if (u == 0 || !PXML_Utils_isNameStartChar(u, d->xml11))
            return PXML_E_PCDATA;
        TRY(back(d, 1));
        UStr name;
        TRY(readName(d, &name));
        // A name may be listed once, so (#PCDATA|a|a)* is refused.
        if (hasMember(m.list, name))
            return PXML_E_CONTENT_MODEL;
        m.list.push_back(newLeaf(name, 1));
    }
    auto *g = new PXML_DTD_Particle();
    g->kind = 1;
    g->group = new PXML_DTD_Group();
    TRY(nextChar(d, true, &u));
    // Text alone may go without the '*', and then the unit read is put back for the '>' check in
    // readElementDecl. With names in the list the '*' is required.
    if (m.list.size() == 1) {
        g->group->type = kPcdataOnly;
        g->occurrence = u == '*' ? 3 : 1;
        if (u != '*' && back(d, 1) != PLANG_OK) {
            delete g;
            return PXML_E_LOOK_BACK;
        }
    } else {
        g->group->type = kMixedNames;
        g->occurrence = 3;
        if (u != '*') {
            delete g;
            return PXML_E_CONTENT_MODEL;
        }
    }
    // The members move over only after the last check; until then m still owns them and frees them
    // on a failure.
    g->group->members.swap(m.list);
    *out = g;
    return PLANG_OK;
}

DM_Status readElementDecl(PXML_DTD *d)
{
    PLang_UChar u = 0;
    TRY(nextChar(d, true, &u));
    if (u == 0 || !PXML_Utils_isNameStartChar(u, d->xml11))
        return PXML_E_NOT_WELL_FORMED;
    TRY(back(d, 1));
    auto *decl = new PXML_DTD_ElementDecl();
    // Frees the declaration on each early return. It is released only when the map takes the
    // pointer.
    struct Guard {
        PXML_DTD_ElementDecl *p;
        ~Guard() { delete p; }
    } guard{decl};
    TRY(readName(d, &decl->name));
    // Whitespace must follow the name, so "a(b)" without a space is refused.
    TRY(nextChar(d, false, &u));
    if (!PXML_Utils_isSpaceChar(u))
        return PXML_E_NOT_WELL_FORMED;
    TRY(nextChar(d, true, &u));
    if (u == 'E') {
        TRY(expectLiteral(d, "MPTY", PXML_E_NOT_WELL_FORMED));
        decl->contentType = kEmpty;
    } else if (u == 'A') {
        TRY(expectLiteral(d, "NY", PXML_E_NOT_WELL_FORMED));
        decl->contentType = kAny;
    } else if (u == '(') {
        TRY(nextChar(d, true, &u));
        // The first unit inside the parenthesis decides: '#' starts mixed content, while a name or
        // '(' is put back because parseContentModel reads the first member itself.
        if (u == '#') {
            TRY(parseMixed(d, &decl->model));
            decl->contentType = kMixed;
        } else if (u == '(' || (u != 0 && PXML_Utils_isNameStartChar(u, d->xml11))) {
            TRY(back(d, 1));
            TRY(parseContentModel(d, decl->name, &decl->recursive, &decl->model));
            decl->contentType = kChildren;
        } else {
            return PXML_E_NOT_WELL_FORMED;
        }
    } else {
        return PXML_E_NOT_WELL_FORMED;
    }
    TRY(expect(d, true, '>', PXML_E_CONTENT_MODEL));
    auto &map = elementMap(d);
    auto it = map.find(decl->name);
    if (it == map.end()) {
        map[decl->name] = decl;
        guard.p = nullptr;
        return PLANG_OK;
    }
    PXML_DTD_ElementDecl *old = it->second;
    // An entry left by an earlier ATTLIST has attributes but no model, and is completed in place
    // so that its attributes stay. An entry that has a model, or has no attribute list, was
    // already declared and is refused.
    if (old->model != nullptr || old->attributes == nullptr || old->contentType == kMixed ||
        old->contentType == kChildren)
        return PXML_E_CONTENT_MODEL;
    old->contentType = decl->contentType;
    old->model = decl->model;
    old->recursive = decl->recursive;
    old->attributeState = kPending;
    // The model now belongs to the older entry, and the guard still deletes decl on return, so
    // decl must let go of it.
    decl->model = nullptr;
    return PLANG_OK;
}

// ---- ATTLIST ----

DM_Status parseEnumeration(PXML_DTD *d, const UStr &text, std::vector<UStr> *values)
{
    constexpr DM_Status bad = PXML_E_ATTRIBUTE;
    size_t i = 0;
    for (;;) {
        uint32_t lead = 0;
        while (i < text.size() && PXML_Utils_isSpaceChar(text[i])) {
            ++i;
            ++lead;
        }
        UStr value;
        while (i < text.size() && PXML_Utils_isNCNameChar(text[i], d->xml11))
            value.push_back(text[i++]);
        while (i < text.size() && PXML_Utils_isSpaceChar(text[i]))
            ++i;
        if (lead > 1 || value.empty())
            return bad;
        values->push_back(value);
        // The text may end only after a value: "a|b" gives two values, while "a|" goes round once
        // more and fails on the empty one.
        if (i == text.size())
            return PLANG_OK;
        if (text[i] != '|')
            return bad;
        ++i;
    }
}

// Reads one name, type and default. The type becomes 1 for CDATA, 2 for NMTOKEN, 3 for NMTOKENS
// and 4 for an enumeration. The default kind becomes 1 for a plain value, 2 for required, 3 for
// implied and 4 for fixed; endElement looks for kind 2 to find attributes that were left out.
DM_Status readAttributeDef(PXML_DTD *d, PXML_DTD_AttributeDecl *a)
{
    constexpr DM_Status bad = PXML_E_ATTRIBUTE;
    TRY(readName(d, &a->name));
    PLang_UChar u = 0;
    TRY(skipRequiredSpace(d, &u, bad));
    bool matched = false;
    if (u == 'C') {
        TRY(expectLiteral(d, "DATA", bad));
        a->type = 1;
    } else if (u == 'N') {
        TRY(expectLiteral(d, "MTOKEN", bad));
        TRY(nextChar(d, false, &u));
        if (u == 'S') {
            a->type = 3;
        } else if (PXML_Utils_isSpaceChar(u)) {
            a->type = 2;
            // The space is put back because the check for required whitespace below has to find
            // it.
            TRY(back(d, 1));
        } else {
            return bad;
        }
    } else if (u == '(') {
        UStr text;
        TRY(readUntil(d, ')', false, &text));
        a->type = 4;
        TRY(parseEnumeration(d, text, &a->enumeration));
    } else {
        return bad;
    }
    TRY(skipRequiredSpace(d, &u, bad));
    if (u == '#') {
        TRY(nextChar(d, true, &u));
        if (u == 'R') {
            TRY(expectLiteral(d, "EQUIRED", bad));
            a->defaultKind = 2;
        } else if (u == 'I') {
            TRY(expectLiteral(d, "MPLIED", bad));
            a->defaultKind = 3;
        } else if (u == 'F') {
            TRY(expectLiteral(d, "IXED", bad));
            TRY(nextChar(d, false, &u));
            if (!PXML_Utils_isSpaceChar(u))
                return bad;
            TRY(nextChar(d, true, &u));
            TRY(readQuoted(d, u, &a->defaultValue, bad));
            a->hasDefault = true;
            a->defaultKind = 4;
        } else {
            return bad;
        }
        return PLANG_OK;
    }
    TRY(readQuoted(d, u, &a->defaultValue, bad));
    a->hasDefault = true;
    a->defaultKind = 1;
    // A plain default has to suit its type: one of the listed values for an enumeration, name
    // characters for NMTOKEN, separated tokens for NMTOKENS and legal characters for CDATA.
    switch (a->type) {
    case 4:
        for (const auto &v : a->enumeration)
            if (v == a->defaultValue)
                matched = true;
        break;
    case 2: matched = isName(d, a->defaultValue); break;
    case 3: matched = isTokens(d, a->defaultValue); break;
    default: matched = isText(d, a->defaultValue); break;
    }
    return matched ? PLANG_OK : bad;
}

DM_Status readAttlistBody(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_ATTRIBUTE;
    PLang_UChar u = 0;
    TRY(nextChar(d, false, &u));
    if (!PXML_Utils_isSpaceChar(u))
        return bad;
    TRY(nextChar(d, true, &u));
    if (u == 0 || !PXML_Utils_isNameStartChar(u, d->xml11))
        return bad;
    TRY(back(d, 1));
    UStr name;
    TRY(readName(d, &name));
    auto &map = elementMap(d);
    // The reference points into the map, and an unknown name gets a null entry that is filled
    // through it. An ATTLIST may thus come before its ELEMENT, which readElementDecl completes
    // later.
    PXML_DTD_ElementDecl *&decl = map[name];
    if (decl == nullptr) {
        decl = new PXML_DTD_ElementDecl();
        decl->name = name;
        decl->attributeState = 0;
    }
    if (decl->attributes == nullptr)
        decl->attributes = new std::vector<PXML_DTD_AttributeDecl *>();
    for (;;) {
        TRY(nextChar(d, true, &u));
        if (u == '>')
            return PLANG_OK;
        // Whitespace was skipped, so the unit before the name is checked: an attribute that
        // follows the previous default's quote directly is refused. The closing '>' needs no
        // space.
        if (u == 0 || !PXML_Utils_isNameStartChar(u, d->xml11) || !PXML_Utils_isSpaceChar(before(d, 2)))
            return bad;
        TRY(back(d, 1));
        auto *a = new PXML_DTD_AttributeDecl();
        DM_Status st = readAttributeDef(d, a);
        if (st != PLANG_OK) {
            delete a;
            return st == PXML_E_NO_MEMORY ? st : bad;
        }
        bool known = false;
        // The first declaration of an attribute holds; a repeat is read in full, so its errors
        // still count, and then dropped. The order in the vector matters, as the matcher's record
        // of given attributes uses the same index.
        for (auto *e : *decl->attributes)
            known = known || e->name == a->name;
        if (known)
            delete a;
        else
            decl->attributes->push_back(a);
    }
}

DM_Status readAttlistDecl(PXML_DTD *d)
{
    DM_Status st = readAttlistBody(d);
    // Set even when the body failed.
    d->attlistSeen = 1;
    return st;
}

// ---- ENTITY ----

DM_Status readExternalEntity(PXML_DTD *d, const UStr &systemId, UStr *text)
{
    UStr id = systemId;
    id.push_back(0);
    PIO_Reader *r = nullptr;
    PXML_Resolver resolve = d->resolver != nullptr ? d->resolver : PXML_LocalResolver_resolve;
    UStr dir = d->baseDirectory;
    dir.push_back(0);
    DM_Status st = resolve(d->charset, d->hasBaseDirectory ? dir.data() : nullptr, id.data(), &r);
    // A reader handed over together with a failure status is still destroyed here.
    if (st != PLANG_OK || r == nullptr) {
        if (r != nullptr)
            PIO_READER_OPS(r)->destroy(r);
        return PXML_E_ENTITY_DECL;
    }
    // Read to the end of the entity: no unit value stops it early.
    PLang_UChar chunk[1024];
    for (;;) {
        uint32_t got = 0;
        st = PIO_READER_OPS(r)->readUCharArr(r, chunk, 1024, &got);
        // Units are kept before the status is looked at, as the last read may bring text along
        // with the end of the stream.
        text->insert(text->end(), chunk, chunk + got);
        if (st == kEndOfStream || got == 0) {
            st = PLANG_OK;
            break;
        }
        if (st != PLANG_OK)
            break;
    }
    // Both ways out of the loop come here, so the reader is destroyed after a failed read too.
    PIO_READER_OPS(r)->destroy(r);
    return st == PLANG_OK ? PLANG_OK : PXML_E_ENTITY_DECL;
}

// Takes ownership of e. The first declaration of a name stays and a later one is deleted, so the
// caller must not use e afterwards.
void addEntity(PXML_DTD *d, const UStr &name, PXML_DTD_EntityDecl *e)
{
    if (d->entities == nullptr)
        d->entities = new std::map<UStr, PXML_DTD_EntityDecl *>();
    auto ins = d->entities->emplace(name, e);
    if (!ins.second)
        delete e;
}

DM_Status readEntityDecl(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_ENTITY_DECL;
    PLang_UChar u = 0;
    TRY(nextChar(d, false, &u));
    if (!PXML_Utils_isSpaceChar(u))
        return bad;
    TRY(nextChar(d, true, &u));
    // Parameter entities are refused with a status of their own.
    if (u == '%')
        return PXML_E_PARAM_ENTITY;
    if (u == 0 || !PXML_Utils_isNameStartChar(u, d->xml11))
        return bad;
    TRY(back(d, 1));
    UStr name;
    TRY(readName(d, &name));
    TRY(nextChar(d, false, &u));
    if (!PXML_Utils_isSpaceChar(u))
        return bad;
    TRY(nextChar(d, true, &u));
    auto *e = new PXML_DTD_EntityDecl();
    struct Guard {
        PXML_DTD_EntityDecl *p;
        ~Guard() { delete p; }
    } guard{e};
    UStr systemId;
    bool matched = false;
    if (u == '"' || u == '\'') {
        TRY(readUntil(d, u, false, &e->text));
        if (!isText(d, e->text))
            return bad;
        // A '%' is refused anywhere in the value, even where it would be plain text.
        for (PLang_UChar c : e->text)
            if (c == '%')
                return bad;
        e->kind = 2;
    } else if (u == 'S' || u == 'P') {
        TRY(matchLiteral(d, u == 'S' ? "YSTEM" : "UBLIC", &matched));
        if (matched) {
            if (u == 'P') {
                UStr publicId;
                TRY(skipRequiredSpace(d, &u, bad));
                // The public identifier must be there and not empty, but it is not kept; only the
                // system identifier is used to open the entity.
                if (readQuoted(d, u, &publicId, bad) != PLANG_OK || publicId.empty())
                    return bad;
            }
            TRY(skipRequiredSpace(d, &u, bad));
            if (readQuoted(d, u, &systemId, bad) != PLANG_OK || systemId.empty())
                return bad;
            e->kind = 3;
        }
    }
    if (e->kind == 0) {
        // Recorded without text; what follows is read as top-level text.
        guard.p = nullptr;
        addEntity(d, name, e);
        return PLANG_OK;
    }
    // The declaration has to be closed before the resolver runs, so a malformed one opens nothing.
    // The text is then read even if the name turns out to be declared already.
    TRY(expect(d, true, '>', bad));
    if (e->kind == 3)
        TRY(readExternalEntity(d, systemId, &e->text));
    // Released before addEntity, which deletes e when the name is taken; with the guard still
    // holding it, e would be deleted twice.
    guard.p = nullptr;
    addEntity(d, name, e);
    return PLANG_OK;
}

// ---- The DTD ----

DM_Status readMarkupDecl(PXML_DTD *d, PLang_UChar first)
{
    // From here on a text declaration comes too late.
    d->textDeclSeen = 1;
    PLang_UChar u = 0;
    if (first == 'A') {
        bool matched = false;
        TRY(matchLiteral(d, "TTLIST", &matched));
        return matched ? readAttlistDecl(d) : PXML_E_UNKNOWN_DECL;
    }
    if (first != 'E')
        return PXML_E_UNKNOWN_DECL;
    // ENTITY and ELEMENT share their first letter, so the second one chooses and the rest of the
    // keyword is matched after it.
    TRY(nextChar(d, false, &u));
    bool matched = false;
    if (u == 'N') {
        TRY(matchLiteral(d, "TITY", &matched));
        return matched ? readEntityDecl(d) : PXML_E_UNKNOWN_DECL;
    }
    if (u == 'L') {
        TRY(matchLiteral(d, "EMENT", &matched));
        return matched ? readElementDecl(d) : PXML_E_UNKNOWN_DECL;
    }
    return PXML_E_UNKNOWN_DECL;
}

// Reads declarations until the input ends, skipping whitespace between them. The end is accepted
// only here, between declarations; inside one, the zero unit is refused by the function reading
// it. The first failure stops the reading.
DM_Status readDTD(PXML_DTD *d)
{
    for (;;) {
        PLang_UChar u = 0;
        // A failed read between declarations is reported as malformed text, while inside a
        // declaration TRY passes the read's own status on.
        if (nextChar(d, true, &u) != PLANG_OK)
            return PXML_E_NOT_WELL_FORMED;
        if (u == 0)
            return PLANG_OK;
        if (u != '<')
            return PXML_E_NOT_WELL_FORMED;
        TRY(nextChar(d, false, &u));
        if (u == '!') {
            TRY(nextChar(d, false, &u));
            // A capital letter starts a markup declaration and a dash a comment. Whatever else
            // follows "<!", such as the '[' of a conditional section, gets its own status.
            if (u >= 'A' && u <= 'Z') {
                TRY(readMarkupDecl(d, u));
            } else if (u == '-') {
                TRY(expect(d, false, '-', PXML_E_NOT_WELL_FORMED));
                TRY(readComment(d));
            } else {
                return PXML_E_CONDITIONAL;
            }
        } else if (u == '?') {
            TRY(readPI(d));
        } else {
            return PXML_E_NOT_WELL_FORMED;
        }
    }
}

} // namespace pxml_dtd
