// The DTD validator: reading a DTD into declarations, and the content-model
// matcher run at each start and end tag. Each element's model becomes an
// automaton over child names at its first instance; every open element
// keeps its own states in it and its own record of the attributes given.
#include "PXML_Validator.h"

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

namespace {

using UStr = std::vector<PLang_UChar>;

constexpr uint32_t kPending = PXML_STATE_PENDING;
constexpr uint32_t kWindow = 1024;
constexpr uint32_t kText = 1020;
constexpr uint32_t kRefillAt = 1015;
constexpr DM_Status kEndOfStream = 120;

enum Content : uint32_t { kPlaceholder = 0, kEmpty = 2, kAny = 3, kMixed = 6, kChildren = 7 };
enum GroupType : uint32_t { kPcdataOnly = 1, kSequence = 4, kChoice = 5, kMixedNames = 6 };

struct PXML_DTD_Group;

struct PXML_DTD_Particle {
    UStr name;
    uint8_t kind = 0;   // 0 leaf, 1 group
    PXML_DTD_Group *group = nullptr;
    uint32_t occurrence = 1;
    uint32_t state = kPending;
    uint32_t count = 0;
    ~PXML_DTD_Particle();
};

struct PXML_DTD_Group {
    std::vector<PXML_DTD_Particle *> members;
    uint32_t type = kSequence;
    ~PXML_DTD_Group()
    {
        for (auto *m : members)
            delete m;
    }
};

PXML_DTD_Particle::~PXML_DTD_Particle() { delete group; }

struct PXML_DTD_AttributeDecl {
    UStr name;
    uint32_t type = 1;   // 1 CDATA, 2 NMTOKEN, 3 NMTOKENS, 4 enumeration
    std::vector<UStr> enumeration;
    bool hasDefault = false;
    UStr defaultValue;
    uint32_t defaultKind = 3;   // 1 value, 2 #REQUIRED, 3 #IMPLIED, 4 #FIXED
    uint32_t state = kPending;
};

// The content model as a finite automaton over child names: a state has
// either one child name leading to `target` or only empty moves.
struct ModelState {
    const UStr *name = nullptr;
    uint32_t target = 0;
    std::vector<uint32_t> empty;
};

struct ModelAutomaton {
    std::vector<ModelState> states;
    uint32_t start = 0;
    uint32_t accept = 0;
};

struct PXML_DTD_ElementDecl {
    UStr name;
    PXML_DTD_Particle *model = nullptr;
    std::vector<PXML_DTD_AttributeDecl *> *attributes = nullptr;
    uint32_t attributeState = kPending;
    uint32_t contentType = kPlaceholder;
    uint8_t recursive = 0;
    ModelAutomaton *automaton = nullptr;   // made at the first instance
    ~PXML_DTD_ElementDecl()
    {
        delete automaton;
        delete model;
        if (attributes != nullptr)
            for (auto *a : *attributes)
                delete a;
        delete attributes;
    }
};

struct PXML_DTD_EntityDecl {
    UStr text;
    uint32_t kind = 0;   // 2 internal, 3 external, 0 recorded without text
};

struct PXML_DTD {
    PXML_Validator head{};
    PIO_Reader *reader = nullptr;
    std::map<UStr, PXML_DTD_ElementDecl *> *elements = nullptr;
    std::map<UStr, PXML_DTD_EntityDecl *> *entities = nullptr;
    PLang_UChar window[kWindow] = {};
    UStr baseDirectory;
    bool hasBaseDirectory = false;
    uint32_t position = 0;
    uint32_t end = 0;
    uint32_t depth = 0;
    uint32_t line = 0;
    uint32_t column = 0;
    bool started = false;
    bool atEnd = false;
    uint8_t textDeclSeen = 0;
    uint8_t attlistSeen = 0;
    PXML_Resolver resolver = nullptr;
    uint32_t xml11 = 0;
    uint32_t charset = 0;
    std::vector<PXML_DTD_ElementDecl *> stack;
    // Per open element, parallel to the stack: the automaton states its
    // children so far reach, and which declared attributes its start tag gave.
    struct Open {
        std::vector<uint32_t> states;
        std::vector<uint8_t> given;
    };
    std::vector<Open> open;
};

extern const PXML_ValidatorOps kDtdOps;

UStr ascii(const char *s)
{
    UStr out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<PLang_UChar>(*s));
    return out;
}

UStr fromZ(const PLang_UChar *s)
{
    UStr out;
    if (s != nullptr)
        for (; *s != 0; ++s)
            out.push_back(*s);
    return out;
}

bool equalsZ(const UStr &a, const PLang_UChar *b)
{
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] != a[i])
            return false;
    return b[i] == 0;
}

PLang_UChar *copyZ(const UStr &s)
{
    auto *out = static_cast<PLang_UChar *>(std::calloc(s.size() + 4, sizeof(PLang_UChar)));
    if (out != nullptr && !s.empty())
        std::memcpy(out, s.data(), s.size() * sizeof(PLang_UChar));
    return out;
}

// ---- Reading units ----

DM_Status fill(PXML_DTD *d)
{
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
    for (uint32_t i = d->end; i < kWindow; ++i)
        d->window[i] = 0;
    return PLANG_OK;
}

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
        if (skipSpace && PXML_Utils_isSpaceChar(u))
            continue;
        *unit = u;
        return PLANG_OK;
    }
}

DM_Status back(PXML_DTD *d, uint32_t n)
{
    if (n > 3 || d->position < n)
        return PXML_E_LOOK_BACK;
    d->position -= n;
    return PLANG_OK;
}

PLang_UChar before(const PXML_DTD *d, uint32_t n)
{
    return d->position >= n ? d->window[d->position - n] : 0;
}

#define TRY(expr)                                                                                                      \
    do {                                                                                                               \
        DM_Status st_ = (expr);                                                                                        \
        if (st_ != PLANG_OK)                                                                                           \
            return st_;                                                                                                \
    } while (0)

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

DM_Status expectLiteral(PXML_DTD *d, const char *text, DM_Status failure)
{
    bool matched = false;
    TRY(matchLiteral(d, text, &matched));
    return matched ? PLANG_OK : failure;
}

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

void peek4(const PXML_DTD *d, PLang_UChar four[4])
{
    for (uint32_t i = 0; i < 4; ++i)
        four[i] = d->position + i < kWindow ? d->window[d->position + i] : 0;
}

DM_Status readEncodingDecl(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_NOT_WELL_FORMED;
    if (!PXML_Utils_isSpaceChar(before(d, 2)))
        return bad;
    TRY(expectLiteral(d, "ncoding", bad));
    TRY(expect(d, true, '=', bad));
    PLang_UChar q = 0;
    TRY(nextChar(d, true, &q));
    UStr name;
    if (readQuoted(d, q, &name, bad) != PLANG_OK || name.empty())
        return bad;
    name.push_back(0);
    uint32_t id = 0;
    if (PLang_CharsetName_getCharsetNameFromUStr(name.data(), &id) != PLANG_OK)
        return bad;
    d->charset = id;
    TRY(expect(d, true, '?', bad));
    return expect(d, false, '>', bad);
}

DM_Status readTextDecl(PXML_DTD *d)
{
    constexpr DM_Status bad = PXML_E_NOT_WELL_FORMED;
    if (d->textDeclSeen)
        return bad;
    d->textDeclSeen = 1;
    PLang_UChar u = 0;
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

bool hasMember(const std::vector<PXML_DTD_Particle *> &members, const UStr &name)
{
    for (auto *m : members)
        if (m->kind == 0 && m->name == name)
            return true;
    return false;
}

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

struct Members {
    std::vector<PXML_DTD_Particle *> list;
    ~Members()
    {
        for (auto *p : list)
            delete p;
    }
};

DM_Status parseContentModel(PXML_DTD *d, const UStr &element, uint8_t *recursive, PXML_DTD_Particle **out)
{
    constexpr DM_Status bad = PXML_E_CONTENT_MODEL;
    Members m;
    PLang_UChar separator = 0, mark = 0;
    for (;;) {
        PLang_UChar u = 0;
        TRY(nextChar(d, true, &u));
        if (u == '(') {
            PXML_DTD_Particle *nested = nullptr;
            DM_Status st = parseContentModel(d, element, recursive, &nested);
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
            if (separator != 0 && separator != u)
                return PXML_E_NOT_WELL_FORMED;
            separator = u;
            PLang_UChar next = 0;
            TRY(nextChar(d, true, &next));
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
            g->group->members.swap(m.list);
            g->occurrence = occurrence;
            *out = g;
            return PLANG_OK;
        } else {
            return bad;
        }
    }
}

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
        if (hasMember(m.list, name))
            return PXML_E_CONTENT_MODEL;
        m.list.push_back(newLeaf(name, 1));
    }
    auto *g = new PXML_DTD_Particle();
    g->kind = 1;
    g->group = new PXML_DTD_Group();
    TRY(nextChar(d, true, &u));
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
    struct Guard {
        PXML_DTD_ElementDecl *p;
        ~Guard() { delete p; }
    } guard{decl};
    TRY(readName(d, &decl->name));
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
    if (old->model != nullptr || old->attributes == nullptr || old->contentType == kMixed ||
        old->contentType == kChildren)
        return PXML_E_CONTENT_MODEL;
    old->contentType = decl->contentType;
    old->model = decl->model;
    old->recursive = decl->recursive;
    old->attributeState = kPending;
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
        if (i == text.size())
            return PLANG_OK;
        if (text[i] != '|')
            return bad;
        ++i;
    }
}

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
        text->insert(text->end(), chunk, chunk + got);
        if (st == kEndOfStream || got == 0) {
            st = PLANG_OK;
            break;
        }
        if (st != PLANG_OK)
            break;
    }
    PIO_READER_OPS(r)->destroy(r);
    return st == PLANG_OK ? PLANG_OK : PXML_E_ENTITY_DECL;
}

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
    TRY(expect(d, true, '>', bad));
    if (e->kind == 3)
        TRY(readExternalEntity(d, systemId, &e->text));
    guard.p = nullptr;
    addEntity(d, name, e);
    return PLANG_OK;
}

// ---- The DTD ----

DM_Status readMarkupDecl(PXML_DTD *d, PLang_UChar first)
{
    d->textDeclSeen = 1;
    PLang_UChar u = 0;
    if (first == 'A') {
        bool matched = false;
        TRY(matchLiteral(d, "TTLIST", &matched));
        return matched ? readAttlistDecl(d) : PXML_E_UNKNOWN_DECL;
    }
    if (first != 'E')
        return PXML_E_UNKNOWN_DECL;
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

DM_Status readDTD(PXML_DTD *d)
{
    for (;;) {
        PLang_UChar u = 0;
        if (nextChar(d, true, &u) != PLANG_OK)
            return PXML_E_NOT_WELL_FORMED;
        if (u == 0)
            return PLANG_OK;
        if (u != '<')
            return PXML_E_NOT_WELL_FORMED;
        TRY(nextChar(d, false, &u));
        if (u == '!') {
            TRY(nextChar(d, false, &u));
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

PXML_DTD *dtd(void *v) { return static_cast<PXML_DTD *>(v); }

// ---- Matching ----
//
// Each open element keeps its own position in its parent's model, so that
// nested and repeated instances of one element never share a match: a
// child is refused at its start tag when no way through the model takes
// it, and an element is refused at its end tag when its children do not
// complete the model.

uint32_t addState(ModelAutomaton *a)
{
    a->states.emplace_back();
    return static_cast<uint32_t>(a->states.size() - 1);
}

void buildParticle(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out);

// The particle once, from `in` to `out`.
void buildOnce(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out)
{
    if (p->kind == 0) {
        uint32_t s = addState(a);
        a->states[s].name = &p->name;
        a->states[s].target = out;
        a->states[in].empty.push_back(s);
        return;
    }
    const auto &ms = p->group->members;
    if (p->group->type == kSequence) {
        uint32_t from = in;
        for (size_t i = 0; i < ms.size(); ++i) {
            uint32_t to = i + 1 == ms.size() ? out : addState(a);
            buildParticle(a, ms[i], from, to);
            from = to;
        }
        return;
    }
    // A choice, or the names of mixed content (the "PCDATA" leaf is text).
    for (size_t i = p->group->type == kMixedNames ? 1 : 0; i < ms.size(); ++i)
        buildParticle(a, ms[i], in, out);
}

void buildParticle(ModelAutomaton *a, const PXML_DTD_Particle *p, uint32_t in, uint32_t out)
{
    if (p->occurrence == 1 || p->occurrence == 2) {
        buildOnce(a, p, in, out);
        if (p->occurrence == 2)
            a->states[in].empty.push_back(out);
        return;
    }
    uint32_t loopIn = addState(a), loopOut = addState(a);
    a->states[in].empty.push_back(loopIn);
    buildOnce(a, p, loopIn, loopOut);
    a->states[loopOut].empty.push_back(loopIn);
    a->states[loopOut].empty.push_back(out);
    if (p->occurrence == 3)
        a->states[in].empty.push_back(out);
}

// Null for the kinds of content that take no child by their model.
const ModelAutomaton *automaton(PXML_DTD_ElementDecl *e)
{
    if ((e->contentType != kChildren && e->contentType != kMixed) || e->model == nullptr)
        return nullptr;
    if (e->automaton == nullptr) {
        auto *a = new ModelAutomaton();
        a->start = addState(a);
        a->accept = addState(a);
        if (e->model->kind == 1 && e->model->group->type == kPcdataOnly)
            a->states[a->start].empty.push_back(a->accept);   // text only: no child at all
        else
            buildParticle(a, e->model, a->start, a->accept);
        e->automaton = a;
    }
    return e->automaton;
}

// The states reachable from `from` by empty moves, each once.
std::vector<uint32_t> closure(const ModelAutomaton *a, std::vector<uint32_t> from)
{
    std::vector<uint8_t> seen(a->states.size(), 0);
    std::vector<uint32_t> out;
    while (!from.empty()) {
        uint32_t s = from.back();
        from.pop_back();
        if (seen[s])
            continue;
        seen[s] = 1;
        out.push_back(s);
        for (uint32_t t : a->states[s].empty)
            if (!seen[t])
                from.push_back(t);
    }
    return out;
}

bool accepts(const ModelAutomaton *a, const std::vector<uint32_t> &states)
{
    for (uint32_t s : states)
        if (s == a->accept)
            return true;
    return false;
}

// The parent takes the child `name` next: its states move on, or the child
// is refused and they stay.
bool takeChild(PXML_DTD_ElementDecl *parent, PXML_DTD::Open *at, const PLang_UChar *name)
{
    if (parent->contentType == kAny)
        return true;
    const ModelAutomaton *a = automaton(parent);
    if (a == nullptr)
        return false;
    std::vector<uint32_t> next;
    for (uint32_t s : at->states) {
        const ModelState &m = a->states[s];
        if (m.name != nullptr && equalsZ(*m.name, name))
            next.push_back(m.target);
    }
    if (next.empty())
        return false;
    at->states = closure(a, std::move(next));
    return true;
}

void popElement(PXML_DTD *d)
{
    d->stack.pop_back();
    d->open.pop_back();
    d->depth = static_cast<uint32_t>(d->stack.size());
}

DM_Status endElement(PXML_DTD *d)
{
    if (d->stack.empty())
        return PXML_E_ELEMENT_INVALID;
    PXML_DTD_ElementDecl *e = d->stack.back();
    const PXML_DTD::Open &at = d->open.back();
    bool complete = true;
    if (e->attributes != nullptr)
        for (size_t i = 0; i < e->attributes->size(); ++i)
            if ((*e->attributes)[i]->defaultKind == 2 && !at.given[i])
                complete = false;
    if (const ModelAutomaton *a = automaton(e))
        complete = complete && accepts(a, at.states);
    else if (e->contentType == kChildren)
        complete = false;
    popElement(d);
    return complete ? PLANG_OK : PXML_E_ELEMENT_INVALID;
}

DM_Status startElement(PXML_DTD *d, const PLang_UChar *name)
{
    if (d->elements == nullptr || name == nullptr)
        return PXML_E_ELEMENT_INVALID;
    auto it = d->elements->find(fromZ(name));
    if (it == d->elements->end())
        return PXML_E_ELEMENT_INVALID;
    if (!d->stack.empty() && d->stack.back()->contentType == kEmpty)
        return PXML_E_ELEMENT_INVALID;
    PXML_DTD_ElementDecl *e = it->second;
    PXML_DTD::Open child;
    if (const ModelAutomaton *a = automaton(e))
        child.states = closure(a, {a->start});
    child.given.assign(e->attributes != nullptr ? e->attributes->size() : 0, 0);
    // The root is accepted as it is; the parser compares it with the DOCTYPE.
    bool taken = d->stack.empty() || takeChild(d->stack.back(), &d->open.back(), name);
    d->stack.push_back(e);
    d->open.push_back(std::move(child));
    d->depth = static_cast<uint32_t>(d->stack.size());
    return taken ? PLANG_OK : PXML_E_ELEMENT_INVALID;
}

const PXML_ValidatorOps kDtdOps = {
    PXML_DTD_validateElement_FI, PXML_DTD_validateAttribute_FI, PXML_DTD_validateContent_FI,
    PXML_DTD_getDefaultAttribute_FI, PXML_DTD_resetDTDValidator_FI, PXML_DTD_destroyDTDValidator_FI,
    PXML_DTD_getEntity_FI, nullptr,
};

} // namespace

DM_Status PXML_DTD_createDTDValidator(const PLang_UChar *directory, PXML_Resolver resolver, uint32_t charset,
                                      uint32_t xml11, PIO_Reader *reader, void *memoryPool, PXML_Validator **validator)
{
    if (reader == nullptr || validator == nullptr)
        return PXML_E_NULL;
    *validator = nullptr;
    auto *d = new (std::nothrow) PXML_DTD();
    if (d == nullptr) {
        PIO_READER_OPS(reader)->destroy(reader);
        return PXML_E_NO_MEMORY;
    }
    d->head.memoryPool = memoryPool;
    d->head.elementStack = &d->stack;
    d->head.kind = PXML_VALIDATOR_DTD;
    d->head.ops = &kDtdOps;
    d->reader = reader;
    d->resolver = resolver;
    d->charset = charset;
    d->xml11 = xml11 != 0 ? 1 : 0;
    d->hasBaseDirectory = directory != nullptr;
    d->baseDirectory = fromZ(directory);
    DM_Status st;
    try {
        st = readDTD(d);
    } catch (const std::bad_alloc &) {
        st = PXML_E_NO_MEMORY;
    }
    if (st != PLANG_OK) {
        PXML_DTD_destroyDTDValidator_FI(d);
        return st;
    }
    *validator = &d->head;
    return PLANG_OK;
}

DM_Status PXML_Validator_CreateValidator(uint32_t kind, const PLang_UChar *directory, PXML_Resolver resolver,
                                         uint32_t charset, uint32_t xml11, const PLang_UChar *ns, PIO_Reader *reader,
                                         void *memoryPool, PXML_Validator **validator)
{
    if (kind == PXML_VALIDATOR_DTD)
        return PXML_DTD_createDTDValidator(directory, resolver, charset, xml11, reader, memoryPool, validator);
    if (kind == PXML_VALIDATOR_SCHEMA) {
        PLang_UChar *target = nullptr;
        if (ns != nullptr && PLang_UString_copy(ns, PLANG_TO_END, &target) != PLANG_OK)
            return PXML_E_NO_MEMORY;
        return PXML_SchemaValidator_createSchemaValidator(directory, target, 0, memoryPool, validator);
    }
    return PLANG_OK;
}

DM_Status PXML_DTD_validateElement_FI(void *v, const PLang_UChar *name, const PLang_UChar *, const PLang_UChar *,
                                      const PLang_UChar *, uint32_t event)
{
    if (v == nullptr)
        return PXML_E_NULL;
    try {
        if (event == PXML_VALIDATE_START)
            return startElement(dtd(v), name);
        if (event == PXML_VALIDATE_END)
            return endElement(dtd(v));
    } catch (const std::bad_alloc &) {
        return PXML_E_NO_MEMORY;
    }
    return PXML_E_ELEMENT_INVALID;
}

DM_Status PXML_DTD_validateAttribute_FI(void *v, const PLang_UChar *name, const PLang_UChar *,
                                        const PLang_UChar *value)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr || value == nullptr || name == nullptr || d->stack.empty())
        return PXML_E_ATTRIBUTE;
    if (!d->attlistSeen) {
        UStr n = fromZ(name);
        return n == ascii("xml") || n == ascii("xmlns") ? PLANG_OK : PXML_E_ATTRIBUTE;
    }
    PXML_DTD_ElementDecl *e = d->stack.back();
    if (e->attributes == nullptr)
        return PXML_E_ATTRIBUTE;
    size_t at = 0;
    while (at < e->attributes->size() && !equalsZ((*e->attributes)[at]->name, name))
        ++at;
    if (at == e->attributes->size())
        return PXML_E_ATTRIBUTE;
    PXML_DTD_AttributeDecl *found = (*e->attributes)[at];
    UStr val = fromZ(value);
    bool ok = true;
    if (found->defaultKind == 4)
        ok = val == found->defaultValue;
    if (ok && found->type == 4) {
        ok = false;
        for (const auto &x : found->enumeration)
            ok = ok || x == val;
    } else if (ok && found->type == 2) {
        ok = isName(d, val);
    } else if (ok && found->type == 3) {
        ok = isTokens(d, val);
    }
    uint8_t &given = d->open.back().given[at];
    if (!ok || given)
        return PXML_E_ATTRIBUTE;
    given = 1;
    return PLANG_OK;
}

DM_Status PXML_DTD_validateContent_FI(void *v, const PLang_UChar *, const PLang_UChar *, uint32_t event)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr)
        return PXML_E_NULL;
    if (event != PXML_VALIDATE_TEXT && event != PXML_VALIDATE_CDATA)
        return PXML_E_STATE;
    if (d->stack.empty())
        return PLANG_OK;
    uint32_t type = d->stack.back()->contentType;
    return type == kEmpty || type == kChildren ? PXML_E_TEXT_NOT_ALLOWED : PLANG_OK;
}

DM_Status PXML_DTD_getDefaultAttribute_FI(void *v, const PLang_UChar *elementName, PUtil_ArrayList **list)
{
    if (list != nullptr)
        *list = nullptr;
    PXML_DTD *d = dtd(v);
    if (d == nullptr || elementName == nullptr || list == nullptr || d->elements == nullptr)
        return PXML_E_NULL;
    auto it = d->elements->find(fromZ(elementName));
    if (it == d->elements->end())
        return 1;
    PXML_DTD_ElementDecl *e = it->second;
    if (e->attributes == nullptr)
        return PLANG_OK;
    std::vector<const PXML_DTD_AttributeDecl *> picked;
    for (auto *a : *e->attributes) {
        if (a->defaultKind != 1 && a->defaultKind != 4)
            continue;
        bool seen = false;
        for (auto *p : picked)
            seen = seen || p->name == a->name;
        if (!seen)
            picked.push_back(a);
    }
    if (picked.empty())
        return PLANG_OK;
    PUtil_ArrayList *out = nullptr;
    DM_Status st = PUtil_ArrayList_createArrayList(5, nullptr, nullptr, &out);
    if (st != PLANG_OK)
        return PXML_E_NO_MEMORY;
    for (auto *a : picked) {
        auto *info = static_cast<PXML_AttrInfo *>(std::calloc(1, sizeof(PXML_AttrInfo)));
        if (info != nullptr) {
            info->localName = copyZ(a->name);
            info->value = copyZ(a->defaultValue);
            info->valueLength = static_cast<uint32_t>(a->defaultValue.size());
        }
        if (info == nullptr || info->localName == nullptr || info->value == nullptr ||
            PUtil_ArrayList_add(out, info) != PLANG_OK) {
            PXML_PullParser_destroyAttrInfo(info);
            PXML_PullParser_destroyAttributeList(out);
            return PXML_E_NO_MEMORY;
        }
    }
    *list = out;
    return PLANG_OK;
}

DM_Status PXML_DTD_getEntity_FI(void *v, const PLang_UChar *name, uint32_t *kind, PLang_UChar **text)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr || name == nullptr || text == nullptr)
        return PXML_E_NULL;
    *text = nullptr;
    if (d->entities == nullptr)
        return PXML_E_ENTITY_DECL;
    auto it = d->entities->find(fromZ(name));
    if (it == d->entities->end())
        return PXML_E_ENTITY;
    if ((*text = copyZ(it->second->text)) == nullptr)
        return PXML_E_NO_MEMORY;
    if (kind != nullptr)
        *kind = it->second->kind;
    return PLANG_OK;
}

DM_Status PXML_DTD_resetDTDValidator_FI(void *v)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr || d->elements == nullptr)
        return PLANG_OK;
    for (auto &kv : *d->elements) {
        PXML_DTD_ElementDecl *e = kv.second;
        e->attributeState = kPending;
        if ((e->contentType == kMixed || e->contentType == kChildren) && e->model != nullptr) {
            e->model->count = 0;
            e->model->state = kPending;
        }
    }
    return PLANG_OK;
}

DM_Status PXML_DTD_destroyDTDValidator_FI(void *v)
{
    PXML_DTD *d = dtd(v);
    if (d == nullptr)
        return PLANG_OK;
    if (d->entities != nullptr)
        for (auto &kv : *d->entities)
            delete kv.second;
    delete d->entities;
    if (d->elements != nullptr)
        for (auto &kv : *d->elements)
            delete kv.second;
    delete d->elements;
    if (d->reader != nullptr)
        PIO_READER_OPS(d->reader)->destroy(d->reader);
    delete d;
    return PLANG_OK;
}
