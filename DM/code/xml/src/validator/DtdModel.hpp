// The DTD validator's records, shared by its reader (PXML_DTD_Reader.cpp),
// its content-model matcher (PXML_DTD_Match.cpp) and its entry points
// (PXML_DTD.cpp).
#pragma once
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "PLang_Status.h"
#include "PXML_Error.h"
#include "PXML_Validator.h"

namespace pxml_dtd {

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

inline PXML_DTD_Particle::~PXML_DTD_Particle() { delete group; }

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

inline PXML_DTD *dtd(void *v) { return static_cast<PXML_DTD *>(v); }

inline UStr ascii(const char *s)
{
    UStr out;
    for (; *s != 0; ++s)
        out.push_back(static_cast<PLang_UChar>(*s));
    return out;
}

inline UStr fromZ(const PLang_UChar *s)
{
    UStr out;
    if (s != nullptr)
        for (; *s != 0; ++s)
            out.push_back(*s);
    return out;
}

inline bool equalsZ(const UStr &a, const PLang_UChar *b)
{
    size_t i = 0;
    for (; i < a.size(); ++i)
        if (b[i] != a[i])
            return false;
    return b[i] == 0;
}

inline PLang_UChar *copyZ(const UStr &s)
{
    auto *out = static_cast<PLang_UChar *>(std::calloc(s.size() + 4, sizeof(PLang_UChar)));
    if (out != nullptr && !s.empty())
        std::memcpy(out, s.data(), s.size() * sizeof(PLang_UChar));
    return out;
}

// Reading: the whole DTD into declarations; the name checks the attribute
// values are judged by.
DM_Status readDTD(PXML_DTD *d);
bool isName(const PXML_DTD *d, const UStr &s);
bool isTokens(const PXML_DTD *d, const UStr &s);

// Matching: an element's start and end tag against its parent's model.
DM_Status startElement(PXML_DTD *d, const PLang_UChar *name);
DM_Status endElement(PXML_DTD *d);

} // namespace pxml_dtd
